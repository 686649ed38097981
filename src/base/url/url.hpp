#pragma once
// URLs as the client handles them: a lenient RFC 3986 parser (a reference
// without scheme or host is accepted; the exchange fails later), reference
// resolution, paths joined under a base, and the forms written to the wire
// and to messages. A URL is parsed once into a URL value and handed on as one.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace url {

struct URL {
    std::string scheme;  // lower case, "" for a relative reference
    bool hasAuthority = false;
    bool hasUserInfo = false;
    std::string userInfo;  // raw (still percent-encoded) "user[:password]"
    std::string host;      // raw, IPv6 literals keep their brackets
    std::string port;      // digits or ""
    std::string path;      // raw, as given
    bool hasQuery = false;
    std::string rawQuery;  // passed on unchanged
    bool hasFragment = false;
    std::string fragment;

    std::string Username() const;  // percent-decoded
    std::string Password() const;  // percent-decoded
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
common::Result<URL> Parse(std::string_view text);

// Resolves `ref` against `base` (RFC 3986, section 5.2), dot segments removed.
URL ResolveReference(const URL& base, const URL& ref);

// "a/./b/../c" -> "a/c" the way reference resolution does it.
std::string RemoveDotSegments(std::string_view path);

// `base` with `elems` joined onto its path: the base path stays as the prefix,
// elements are joined with single slashes, empty ones skipped, "." and ".."
// resolved, a trailing slash of the last element kept. Percent-escapes already
// in the text stay as they are; characters that cannot stand in a path are
// percent-encoded when the URL is written. Scheme, user information, host,
// query and fragment of `base` are kept. Fails when `base` is no URL or the
// joined path holds a broken percent-escape.
common::Result<URL> JoinPath(std::string_view base, const std::vector<std::string>& elems);

// The last element of the percent-decoded path ("+" stays "+"), the name a
// download of the URL is saved under; an empty path gives ".", a path of
// slashes only "/". Fails for a name that holds a NUL byte.
common::Result<std::string> FileName(const URL& u);

// Percent-decodes; invalid escapes are kept as they are.
std::string PercentDecode(std::string_view s);

// The URL text with the password of its user information replaced by
// "xxxxx"; any other text comes back unchanged.
std::string Redact(std::string_view text);

// The password of the user information in a URL text, as a part of `text`
// (still percent-encoded; possibly empty); none when the text has none.
std::optional<std::string_view> PasswordIn(std::string_view text);

}  // namespace url
