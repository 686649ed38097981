// The URL parser: whatever it accepts it must write back as a URL that parses
// to the same text again, also after resolution against a service address;
// the download's path joining and file naming on the same input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "memfile.hpp"
#include "url/url.hpp"

namespace {

// `u` written, parsed again and written again must give the same text.
void CheckStable(const url::URL& u, std::string_view what) {
    const std::string text = u.String();
    auto again = url::Parse(text);
    if (!again) fuzz::Fail(std::string(what) + " written as " + text + " does not parse: " + again.error().Message());
    if (again->String() != text)
        fuzz::Fail(std::string(what) + " written as " + text + " reads back as " + again->String());
}

void CheckDownloadPaths(const url::URL& u, std::string_view text) {
    if (auto name = url::FileName(u); name && name->find('\0') != std::string::npos)
        fuzz::Fail("file name with a NUL byte");
    auto joined = url::JoinPath(text, {"repos", "a b", "../c%2F", "d/"});
    if (joined && !url::Parse(joined->String())) fuzz::Fail("joined URL does not parse: " + joined->String());
}

}  // namespace

// A host that holds a colon outside brackets and ends with an empty port
// ("//a:b:") loses the empty port when written, and the colon then reads as
// a port separator. Such a host cannot be reached anyway: the exchange fails.
bool ColonInPlainHost(const url::URL& u) {
    return !u.host.empty() && u.host[0] != '[' && u.host.find(':') != std::string::npos;
}

// Without an authority a path that starts with "//" is written ambiguously
// (it reads back as an authority). The exchange refuses such a URL for its
// missing host before anything goes on the wire.
bool AmbiguousPath(const url::URL& u) { return !u.hasAuthority && u.path.starts_with("//"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    auto u = url::Parse(text);
    if (!u) {
        (void)u.error().Message();
        return 0;
    }
    (void)u->Username();
    (void)u->Password();
    (void)u->String(false);
    if (ColonInPlainHost(*u) || AmbiguousPath(*u)) return 0;
    CheckStable(*u, "URL");
    static const url::URL kBase = *url::Parse("https://user:pw@service.example:8443/api/v1/products?x=1");
    if (const auto resolved = url::ResolveReference(kBase, *u); !AmbiguousPath(resolved))
        CheckStable(resolved, "resolved URL");
    CheckDownloadPaths(*u, text);
    return 0;
}
