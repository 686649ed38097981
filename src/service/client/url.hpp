#pragma once
// URLs as the client handles them: a lenient RFC 3986 parser (a reference
// without scheme or host is accepted; the exchange fails later), reference
// resolution, and the forms written to the wire and to messages.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace client {

struct URL {
    std::string scheme;      // lower case, "" for a relative reference
    bool hasAuthority = false;
    bool hasUserInfo = false;
    std::string userInfo;    // raw (still percent-encoded) "user[:password]"
    std::string host;        // raw, IPv6 literals keep their brackets
    std::string port;        // digits or ""
    std::string path;        // raw, as given
    bool hasQuery = false;
    std::string rawQuery;    // passed on unchanged
    bool hasFragment = false;
    std::string fragment;

    std::string Username() const;   // percent-decoded
    std::string Password() const;   // percent-decoded
    bool HasPassword() const;
    std::string HostPort() const;
    // The path with every character that needs it percent-encoded.
    std::string EscapedPath() const;
    // The whole URL; `withUserInfo` false leaves the user information out.
    std::string String(bool withUserInfo = true) const;
};

// Fails for control characters, bad percent-escapes, a malformed authority or
// a colon in the first segment of a relative path. The error text shows the
// URL with its password masked.
common::Result<URL> ParseURL(std::string_view text);

// Resolves `ref` against `base` (RFC 3986, section 5.2), dot segments removed.
URL ResolveReference(const URL& base, const URL& ref);

// "a/./b/../c" -> "a/c" the way reference resolution does it.
std::string RemoveDotSegments(std::string_view path);

// Percent-decodes; invalid escapes are kept as they are.
std::string PercentDecode(std::string_view s);

}  // namespace client
