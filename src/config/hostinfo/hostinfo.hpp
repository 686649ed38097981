#pragma once
// The host's operating-system ID and version (from os-release) and the
// architecture this program was built for.

#include <string>
#include <string_view>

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

// The architecture this binary was compiled for, by its build-system name.
inline constexpr std::string_view kBuildArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#elif defined(__arm__)
    "arm";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "ppc64le";
#elif defined(__powerpc64__)
    "ppc64";
#elif defined(__s390x__)
    "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__loongarch64)
    "loong64";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "mips64le";
#elif defined(__mips64)
    "mips64";
#else
    "unknown";
#endif

// The OS ID and version (ID, VERSION_ID) of an os-release text; the other
// fields stay empty. A line of 64 KiB or more ends the reading, keeping what
// was found before it.
HostData ParseOSRelease(std::string_view text);

// The OS ID and version from the os-release file at `osReleasePath` (the
// host's is /etc/os-release; a regular file, read up to 1 MiB) and the
// service's name for `buildArch`.
common::Result<HostData> GetHostInfo(const std::string& osReleasePath, std::string_view buildArch = kBuildArch);

}  // namespace hostinfo
