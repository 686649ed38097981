/*
 * Names the provider of the cloud this host runs on and gathers telemetry for request headers.
 * Detection runs commands in order and looks their output up in a fixed table; collection runs
 * once per process and hands its text to SetIMDSData, from where later requests take it.
 */
#include "client/cloud.hpp"

#include <chrono>
#include <mutex>

#include "client/client.hpp"
#include "client/cloud_internal.hpp"
#include "common/process.hpp"
#include "common/strings.hpp"
#include "debug/debug.hpp"
#include "imds/imds.hpp"

namespace client {

const std::map<std::string, std::string>& providerMap() {
    static const std::map<std::string, std::string> kMap = {
        {"aws", "aws-marketplace"},
        {"azure", "azure-cloud"},
    };
    return kMap;
}

const std::vector<CommandLine>& cloudDetectCommands() {
    static const std::vector<CommandLine> kCommands = {{"cloud-init", "query", "cloud_name"}};
    return kCommands;
}

void CollectAndSetIMDS() {
    static std::once_flag once;
    // call_once makes late callers wait until the first collection is stored.
    std::call_once(once, [] {
        auto text = imds::Collect(imds::Context::WithTimeout(std::chrono::seconds(5)));
        if (!text) {
            debug::Printf("Could not collect cloud telemetry data: %s\n", text.error());
            // This still counts as the one run: neither a failure nor an empty answer is tried
            // again, and requests go without the header.
            return;
        }
        if (text->empty()) return;
        SetIMDSData(*text);
        debug::Printf("IMDS telemetry data collected\n");
    });
}

common::Result<std::string> detectCloudProvider(const std::vector<CommandLine>& commands, const common::Runner& run) {
    for (const CommandLine& argv : commands) {
        // A program that cannot start or fails just means this way found nothing.
        auto out = run(argv, {});
        if (!out) continue;
        // Output of "aws" with a line end is trimmed and gives "aws-marketplace"; a name not in
        // the table moves on to the next command.
        auto hit = providerMap().find(std::string(common::TrimSpace(*out)));
        if (hit != providerMap().end()) return hit->second;
    }
    return common::Fail("cloud provider not found");
}

common::Result<std::string> RealCloudProvider::Get() const {
    return detectCloudProvider(cloudDetectCommands(), run_);
}

}  // namespace client
