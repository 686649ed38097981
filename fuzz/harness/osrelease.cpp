// The os-release parser on arbitrary text, checked against a plain model of
// the format: lines split at line feeds (a carriage return before one is
// dropped), KEY=VALUE with the value cut at its next "=", outer double quotes
// removed, the last ID and VERSION_ID winning.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostinfo/hostinfo.hpp"
#include "memfile.hpp"

namespace {

constexpr size_t kMaxLine = 64 * 1024;  // the reader stops at a longer line

std::string_view Unquote(std::string_view v) {
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return v;
}

// The expected ID and VERSION_ID; false when a line is too long for the model.
bool Model(std::string_view text, std::string* id, std::string* version) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.size() >= kMaxLine) return false;
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        value = Unquote(value.substr(0, value.find('=')));
        if (key == "ID") *id = value;
        if (key == "VERSION_ID") *version = value;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    const hostinfo::HostData host = hostinfo::ParseOSRelease(text);
    std::string id, version;
    if (!Model(text, &id, &version)) return 0;
    if (host.OSID != id || host.OSVersion != version)
        fuzz::Fail("read ID=" + host.OSID + " VERSION_ID=" + host.OSVersion + ", expected ID=" + id +
                   " VERSION_ID=" + version);
    return 0;
}
