#pragma once
// The host's operating-system ID and version (from os-release) and the
// architecture this program was built for.

#include <string>

#include "common/error.hpp"

namespace hostinfo {

struct HostData {
    std::string Hostname;
    std::string OSID;
    std::string OSVersion;
    std::string Arch;
    std::string Token;
    std::string Owner;
    std::string Organization;
};

common::Result<HostData> GetHostInfo();
// The same, reading `osReleasePath` and mapping `buildArch` (tests).
common::Result<HostData> GetHostInfoFrom(const std::string& osReleasePath, const std::string& buildArch);

}  // namespace hostinfo
