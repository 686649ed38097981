/*
 * Names the repository provider of the cloud a host runs in by running detection commands in turn
 * until the trimmed output of one is a key of a fixed table.
 */
#include "enable/cloudprovider.hpp"

#include "common/process.hpp"
#include "common/strings.hpp"

namespace enable {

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

common::Result<std::string> DetectCloudProvider(const std::vector<CommandLine>& commands, const common::Runner& run) {
    for (const CommandLine& argv : commands) {
        // A program that cannot start or fails just means this way found nothing.
        auto out = run(argv, {});
        if (!out) continue;
        // The match is exact and case-sensitive: "aws" gives "aws-marketplace", while "AWS" or an
        // unlisted cloud moves on to the next command.
        auto hit = providerMap().find(std::string(common::TrimSpace(*out)));
        if (hit != providerMap().end()) return hit->second;
    }
    return common::Fail("cloud provider not found");
}

common::Result<std::string> RealCloudProvider::Get() const { return DetectCloudProvider(cloudDetectCommands(), run_); }

}  // namespace enable
