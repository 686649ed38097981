#include "download/url.hpp"

#include <cctype>

#include "client/url.hpp"
#include "common/path.hpp"
#include "common/strings.hpp"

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

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a URL path: "%XX" becomes the byte, "+" stays "+".
common::Result<std::string> Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) {
            std::string bad(s.substr(i, 3));
            return common::Fail("invalid URL escape " + common::Quote(bad));
        }
        out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
        i += 2;
    }
    return out;
}

bool IsUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Characters written as they are when a decoded path is encoded.
bool StaysInPath(unsigned char c) {
    if (IsUnreserved(c)) return true;
    switch (c) {
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
            return true;
        default:
            return false;
    }
}

// Sub-delimiters that may stand in a path as they are when the text is already encoded.
bool AllowedEncoded(unsigned char c) {
    return StaysInPath(c) || c == '!' || c == '\'' || c == '(' || c == ')' || c == '*';
}

// An encoded path with its valid escapes kept and every other character that
// cannot stand in a path encoded; a broken escape is an error.
common::Result<std::string> NormalizePath(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0)
                return common::Fail("invalid URL escape " + common::Quote(s.substr(i, 3)));
            out.append(s.substr(i, 3));
            i += 2;
        } else if (AllowedEncoded(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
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
