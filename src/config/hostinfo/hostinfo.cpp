#include "hostinfo/hostinfo.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "common/fs.hpp"
#include "common/strings.hpp"

namespace hostinfo {
namespace {

// Longest os-release line (with its line feed) that is read; a longer one
// ends the reading, keeping what was found before it.
constexpr size_t kMaxLine = 64 * 1024;
// A real os-release is about 1 KiB; one that never ends is not read to its end.
constexpr size_t kMaxFile = 1024 * 1024;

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
    if (key == "ID") host.OSID = TrimQuotes(value);
    else if (key == "VERSION_ID") host.OSVersion = TrimQuotes(value);
}

// Feeds every line of the file to ApplyLine. Read errors, over-long lines and
// a file past kMaxFile end the reading quietly: the identity is best effort.
void ReadLines(int fd, HostData& host) {
    std::string buf;
    size_t start = 0;  // first byte of the current line in buf
    char chunk[8192];
    size_t total = 0;
    bool eof = false;
    for (;;) {
        auto nl = buf.find('\n', start);
        if (nl == std::string::npos && !eof) {
            if (buf.size() - start >= kMaxLine) return;
            buf.erase(0, start);
            start = 0;
            auto n = common::ReadSome(fd, chunk, sizeof chunk);
            if (!n) return;
            total += *n;
            if (total > kMaxFile) return;
            if (*n == 0) eof = true;
            else buf.append(chunk, *n);
            continue;
        }
        if (nl == std::string::npos) {  // end of file
            if (start == buf.size()) return;
            nl = buf.size();            // the last line has no line feed
        }
        if (nl - start >= kMaxLine) return;
        std::string_view line(buf.data() + start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ApplyLine(line, host);
        start = std::min(nl + 1, buf.size());
    }
}

}  // namespace

common::Result<HostData> GetHostInfo(const std::string& osReleasePath, std::string_view buildArch) {
    // The file is usually a symlink into /usr/lib: followed, but only a
    // regular file is read.
    auto fd = common::OpenRegular(osReleasePath);
    // A directory there has always read as an empty identity.
    const bool directory = !fd && fd.error().Errno() == EISDIR;
    if (!fd && !directory) return common::Wrapf("could not open " + osReleasePath + ": ", fd.error());
    HostData host;
    if (fd) ReadLines(fd->get(), host);
    auto arch = ServiceArch(buildArch);
    if (arch.empty()) return common::Fail("not supported os arch: " + std::string(buildArch));
    host.Arch = arch;
    return host;
}

}  // namespace hostinfo
