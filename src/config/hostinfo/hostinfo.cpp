#include "hostinfo/hostinfo.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string_view>

#include "common/fs.hpp"
#include "common/strings.hpp"

namespace hostinfo {
namespace {

// Longest os-release line (with its line feed) that is read; a longer one
// ends the reading, keeping what was found before it.
constexpr size_t kMaxLine = size_t{64} * 1024;
// A real os-release is about 1 KiB; one that never ends is not read to its end.
constexpr size_t kMaxFile = size_t{1024} * 1024;

// The name the service uses for a build architecture; empty when it has none.
std::string_view ServiceArch(std::string_view buildArch) {
    if (buildArch == "amd64") return "x86_64";
    if (buildArch == "arm64") return "aarch64";
    return {};
}

std::string_view TrimQuotes(std::string_view v) {
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return v;
}

void ApplyLine(std::string_view line, HostData& host) {
    auto firstEq = line.find('=');
    if (firstEq == std::string_view::npos) return;  // a bare key has no value
    std::string_view key = line.substr(0, firstEq);
    std::string_view value = line.substr(firstEq + 1);
    value = value.substr(0, value.find('='));
    if (key == "ID")
        host.OSID = TrimQuotes(value);
    else if (key == "VERSION_ID")
        host.OSVersion = TrimQuotes(value);
}

// The file's text as the parser may see it. A read error or a file past
// kMaxFile ends the reading quietly, keeping only its complete lines: the
// identity is best effort.
std::string ReadText(int fd) {
    std::string text;
    char chunk[8192];
    for (;;) {
        auto n = common::ReadSome(fd, chunk, sizeof chunk);
        if (n && *n == 0) return text;
        if (!n || text.size() + *n > kMaxFile) break;
        text.append(chunk, *n);
    }
    text.erase(std::min(text.size(), text.rfind('\n') + 1));
    return text;
}

}  // namespace

HostData ParseOSRelease(std::string_view text) {
    HostData host;
    while (!text.empty()) {
        const size_t nl = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, nl);
        if (line.size() >= kMaxLine) break;
        text.remove_prefix(std::min(nl + 1, text.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ApplyLine(line, host);
    }
    return host;
}

common::Result<HostData> GetHostInfo(const std::string& osReleasePath, std::string_view buildArch) {
    // The file is usually a symlink into /usr/lib: followed, but only a
    // regular file is read.
    auto fd = common::OpenRegular(osReleasePath);
    // A directory there has always read as an empty identity.
    const bool directory = !fd && fd.error().Errno() == EISDIR;
    if (!fd && !directory) return common::Wrapf("could not open " + osReleasePath + ": ", fd.error());
    HostData host = fd ? ParseOSRelease(ReadText(fd->get())) : HostData{};
    auto arch = ServiceArch(buildArch);
    if (arch.empty()) return common::Fail("not supported os arch: " + std::string(buildArch));
    host.Arch = arch;
    return host;
}

}  // namespace hostinfo
