#pragma once
// Cloud telemetry collected once per process, and the cloud-init based
// provider detection used by "--provider cloud-detect".

#include <string>

#include "common/error.hpp"
#include "common/process.hpp"

namespace client {

// Probes the metadata services once per process (late callers wait) and
// stores the result as the X-IMDS-Data value.
void CollectAndSetIMDS();

class RealCloudProvider {
public:
    // Child programs are run by `run`.
    explicit RealCloudProvider(common::Runner run = common::RunCapture) : run_(std::move(run)) {}
    // "aws-marketplace" or "azure-cloud", or "cloud provider not found".
    common::Result<std::string> Get() const;

private:
    common::Runner run_;
};

}  // namespace client
