#include "download/url.hpp"

#include <cctype>

#include "client/url.hpp"
#include "common/path.hpp"
#include "common/strings.hpp"
#include "text/percent.hpp"

namespace download {
namespace {

// A URL text cut into the part before the path, the path and the rest.
struct URLParts {
    std::string head;   // "https://user@host:port" (or "" / "scheme:")
    std::string path;   // raw, still percent-encoded
    std::string tail;   // "?query#fragment" or ""
};

URLParts Split(std::string_view text) {
    URLParts p;
    size_t i = 0;
    if (!text.empty() && std::isalpha(static_cast<unsigned char>(text[0]))) {
        size_t k = 1;
        while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '+' ||
                                   text[k] == '-' || text[k] == '.'))
            ++k;
        if (k < text.size() && text[k] == ':') i = k + 1;
    }
    if (text.substr(i, 2) == "//") {
        size_t end = text.find_first_of("/?#", i + 2);
        i = end == std::string_view::npos ? text.size() : end;
    }
    size_t pathEnd = text.find_first_of("?#", i);
    if (pathEnd == std::string_view::npos) pathEnd = text.size();
    p.head = std::string(text.substr(0, i));
    p.path = std::string(text.substr(i, pathEnd - i));
    p.tail = std::string(text.substr(pathEnd));
    return p;
}

// Fails at the first "%" that starts no valid escape.
common::Status CheckEscapes(std::string_view s) {
    size_t bad = text::FindBadEscape(s);
    if (bad == std::string_view::npos) return common::Ok();
    return common::Fail("invalid URL escape " + common::Quote(s.substr(bad, 3)));
}

// Percent-decoding of a URL path: "%XX" becomes the byte, "+" stays "+".
common::Result<std::string> Unescape(std::string_view s) {
    if (auto st = CheckEscapes(s); !st) return std::unexpected(st.error());
    return text::PercentDecode(s);
}

// An encoded path with its valid escapes kept and every other character that
// cannot stand in a path encoded; a broken escape is an error.
common::Result<std::string> NormalizePath(std::string_view s) {
    if (auto st = CheckEscapes(s); !st) return std::unexpected(st.error());
    return text::PercentEncode(s, text::kPathChars, text::Escapes::Keep);
}

}  // namespace

common::Result<std::string> JoinURLPath(std::string_view base, const std::vector<std::string>& elems) {
    auto parsed = client::ParseURL(base);
    if (!parsed) return common::Fail(parsed.error());
    URLParts parts = Split(base);

    // Joined in escaped form, so the escapes of the base path and the elements survive.
    std::vector<std::string> all{"/" + parts.path};
    all.insert(all.end(), elems.begin(), elems.end());
    std::string joined = common::JoinPath(all);
    if (!elems.empty() && common::HasSuffix(elems.back(), "/") && !common::HasSuffix(joined, "/")) joined += '/';

    auto path = NormalizePath(joined);
    if (!path) return common::Fail(path.error());
    return parts.head + *path + parts.tail;
}

common::Result<std::string> FilenameFromURL(std::string_view url) {
    auto parsed = client::ParseURL(url);
    if (!parsed) return common::Fail(parsed.error());
    auto decoded = Unescape(Split(url).path);
    if (!decoded) return common::Fail(decoded.error());
    std::string name = common::BaseName(*decoded);
    if (name.find('\0') != std::string::npos) return common::Fail("invalid file name " + common::Quote(name));
    return name;
}

}  // namespace download
