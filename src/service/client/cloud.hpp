#pragma once
// Cloud telemetry collected once per process, and the cloud-init based
// provider detection used by "--provider cloud-detect".

#include <string>

#include "common/error.hpp"

namespace client {

// Probes the metadata services once per process (late callers wait) and
// stores the result as the X-IMDS-Data value.
void CollectAndSetIMDS();

class RealCloudProvider {
public:
    // "aws-marketplace" or "azure-cloud", or "cloud provider not found".
    common::Result<std::string> Get() const;
};

}  // namespace client
