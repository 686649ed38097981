/*
 * Splits URL text into the raw fields of a URL value and writes such a value back as text. Parse
 * cuts the text from the outside in, fragment, scheme, query, then authority and path, and leaves
 * the authority to ParseAuthority, which fills the same value. Fields stay percent-encoded;
 * decoding happens only when Username, Password or PercentDecode is called. Failures go through
 * ParseError, which masks the password with Redact, and Redact finds it with PasswordIn, a plain
 * text scan that also works on input Parse rejects.
 */
#include "url/url.hpp"

#include <cctype>

#include "common/strings.hpp"
#include "common/try.hpp"
#include "text/escape.hpp"
#include "text/percent.hpp"
#include "url/internal.hpp"

namespace url {
namespace {

bool ValidScheme(std::string_view s) {
    if (s.empty() || std::isalpha(static_cast<unsigned char>(s[0])) == 0) return false;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Callers pass the whole URL text, not just the broken part, because Redact needs the "//" to find
// the password.
common::Error ParseError(std::string_view input, std::string_view reason) {
    return common::Error("parse " + text::Quote(Redact(input)) + ": " + std::string(reason));
}

bool BadHostChar(char c) {
    switch (c) {
        case ' ':
        case '{':
        case '}':
        case '|':
        case '\\':
        case '^':
        case '`':
            return true;
        default:
            return false;
    }
}

common::Status ParseAuthority(std::string_view input, std::string_view auth, URL& u) {
    u.hasAuthority = true;
    // The last '@' ends the user information, so "a@b@h" gives user "a@b" and host "h".
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
        u.hasUserInfo = true;
        u.userInfo = std::string(auth.substr(0, at));
        auth.remove_prefix(at + 1);
        if (auto bad = BadEscape(u.userInfo); !bad.empty())
            return common::Fail(ParseError(input, "invalid URL escape " + text::Quote(bad)));
    }
    std::string_view host = auth;
    std::string_view port;
    bool hasPort = false;
    // Brackets are handled first because the colons inside an IPv6 literal would otherwise be
    // taken for the port separator: "[::1]:80" gives host "[::1]" and port "80".
    if (!auth.empty() && auth[0] == '[') {
        auto close = auth.find(']');
        if (close == std::string_view::npos) return common::Fail(ParseError(input, "missing ']' in host"));
        host = auth.substr(0, close + 1);
        std::string_view after = auth.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return common::Fail(ParseError(input, "invalid port " + text::Quote(after) + " after host"));
            hasPort = true;
            port = after.substr(1);
        }
    } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
        host = auth.substr(0, colon);
        port = auth.substr(colon + 1);
        hasPort = true;
    }
    // An empty port passes: "h:" leaves `port` empty, and HostPort then writes plain "h".
    if (hasPort) {
        for (char c : port) {
            if (c < '0' || c > '9')
                return common::Fail(
                    ParseError(input, "invalid port " + text::Quote(":" + std::string(port)) + " after host"));
        }
    }
    for (char c : host) {
        if (BadHostChar(c))
            return common::Fail(
                ParseError(input, "invalid character " + text::Quote(std::string(1, c)) + " in host name"));
    }
    if (auto bad = BadEscape(host); !bad.empty())
        return common::Fail(ParseError(input, "invalid URL escape " + text::Quote(bad)));
    u.host = std::string(host);
    u.port = std::string(port);
    return common::Ok();
}

}  // namespace

std::string BadEscape(std::string_view s) {
    size_t bad = text::FindBadEscape(s);
    return bad == std::string_view::npos ? "" : std::string(s.substr(bad, 3));
}

std::string PercentDecode(std::string_view s) { return text::PercentDecode(s); }

std::string URL::Username() const {
    // The split comes before the decoding, so an encoded colon stays in the name: "a%3Ab:c" gives
    // "a:b". Without a colon, npos makes substr take the whole text.
    auto colon = userInfo.find(':');
    return PercentDecode(std::string_view(userInfo).substr(0, colon));
}

std::string URL::Password() const {
    auto colon = userInfo.find(':');
    if (colon == std::string::npos) return "";
    return PercentDecode(std::string_view(userInfo).substr(colon + 1));
}

bool URL::HasPassword() const { return hasUserInfo && userInfo.find(':') != std::string::npos; }

std::string URL::HostPort() const { return port.empty() ? host : host + ":" + port; }

std::string URL::EscapedPath() const { return text::PercentEncode(path, text::kPathChars, text::Escapes::Keep); }

std::string URL::String(bool withUserInfo) const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (hasAuthority) {
        out += "//";
        if (withUserInfo && hasUserInfo) out += userInfo + "@";
        out += HostPort();
    }
    std::string p = EscapedPath();
    if (hasAuthority && !p.empty() && p[0] != '/') out += '/';
    out += p;
    // The flags decide, not the text, so an empty query or fragment keeps its '?' or '#'.
    if (hasQuery) out += "?" + rawQuery;
    if (hasFragment) out += "#" + fragment;
    return out;
}

common::Result<URL> Parse(std::string_view input) {
    for (char c : input) {
        auto uc = static_cast<unsigned char>(c);
        if (uc < 0x20 || uc == 0x7F) return common::Fail(ParseError(input, "invalid control character in URL"));
    }
    URL u;
    std::string_view rest = input;
    // The fragment goes first, since it may hold ':', '?' or '/' that must not be read as
    // separators.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        u.hasFragment = true;
        u.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto colon = rest.find_first_of(":/?"); colon != std::string_view::npos && rest[colon] == ':') {
        if (colon == 0) return common::Fail(ParseError(input, "missing protocol scheme"));
        if (ValidScheme(rest.substr(0, colon))) {
            u.scheme = common::ToLower(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        u.hasQuery = true;
        u.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (common::HasPrefix(rest, "//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view auth = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        TRY(ParseAuthority(input, auth, u));
    } else if (u.scheme.empty()) {
        std::string_view first = rest.substr(0, rest.find('/'));
        if (first.find(':') != std::string_view::npos)
            return common::Fail(ParseError(input, "first path segment in URL cannot contain colon"));
    }
    // `rest` is the path alone by now; query and fragment are taken without an escape check.
    if (auto bad = BadEscape(rest); !bad.empty())
        return common::Fail(ParseError(input, "invalid URL escape " + text::Quote(bad)));
    u.path = std::string(rest);
    return u;
}

std::optional<std::string_view> PasswordIn(std::string_view input) {
    size_t start;
    if (auto k = input.find("://"); k != std::string_view::npos)
        start = k + 3;
    else if (common::HasPrefix(input, "//"))
        start = 2;
    else
        return std::nullopt;
    // The scan ends where Parse would end the authority, so an '@' in the path or query is not
    // taken for user information.
    size_t end = input.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view auth = input.substr(start, end - start);
    auto at = auth.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    auto colon = auth.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return auth.substr(colon + 1, at - colon - 1);
}

std::string Redact(std::string_view input) {
    auto password = PasswordIn(input);
    if (!password) return std::string(input);
    const size_t offset = static_cast<size_t>(password->data() - input.data());
    return std::string(input.substr(0, offset)) + "xxxxx" + std::string(input.substr(offset + password->size()));
}

}  // namespace url
