#pragma once
// The cloud-init based provider detection behind "--provider cloud-detect",
// with its fixed tables; the detection takes its command lines as a parameter
// so that tests can run fake programs.

#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"

namespace enable {

using CommandLine = std::vector<std::string>;

class RealCloudProvider {
public:
    // Child programs are run by `run`.
    explicit RealCloudProvider(common::Runner run = common::RunCapture) : run_(std::move(run)) {}
    // "aws-marketplace" or "azure-cloud", or "cloud provider not found".
    common::Result<std::string> Get() const;

private:
    common::Runner run_;
};

// Cloud name as cloud-init reports it -> repository provider name.
const std::map<std::string, std::string>& providerMap();
// Tried in order; each program is looked up in PATH.
const std::vector<CommandLine>& cloudDetectCommands();

// The provider of the first command line that exits with status 0 and prints
// (around white space) a name of providerMap; "cloud provider not found" else.
common::Result<std::string> DetectCloudProvider(const std::vector<CommandLine>& commands,
                                                const common::Runner& run = common::RunCapture);

}  // namespace enable
