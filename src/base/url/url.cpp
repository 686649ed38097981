#include "url/url.hpp"

#include <cctype>

#include "common/strings.hpp"
#include "url/internal.hpp"

namespace url {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool IsUnreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

bool IsSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

void AppendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

bool ValidScheme(std::string_view s) {
    if (s.empty() || std::isalpha(static_cast<unsigned char>(s[0])) == 0) return false;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

common::Error ParseError(std::string_view text, std::string_view reason) {
    return common::Error("parse " + common::Quote(Redact(text)) + ": " + std::string(reason));
}

bool BadHostChar(char c) {
    switch (c) {
        case ' ': case '{': case '}': case '|': case '\\': case '^': case '`':
            return true;
        default:
            return false;
    }
}

common::Status ParseAuthority(std::string_view text, std::string_view auth, URL& u) {
    u.hasAuthority = true;
    if (auto at = auth.rfind('@'); at != std::string_view::npos) {
        u.hasUserInfo = true;
        u.userInfo = std::string(auth.substr(0, at));
        auth.remove_prefix(at + 1);
        if (auto bad = BadEscape(u.userInfo); !bad.empty())
            return common::Fail(ParseError(text, "invalid URL escape " + common::Quote(bad)));
    }
    std::string_view host = auth;
    std::string_view port;
    bool hasPort = false;
    if (!auth.empty() && auth[0] == '[') {
        auto close = auth.find(']');
        if (close == std::string_view::npos)
            return common::Fail(ParseError(text, "missing ']' in host"));
        host = auth.substr(0, close + 1);
        std::string_view after = auth.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return common::Fail(ParseError(text, "invalid port " + common::Quote(after) + " after host"));
            hasPort = true;
            port = after.substr(1);
        }
    } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
        host = auth.substr(0, colon);
        port = auth.substr(colon + 1);
        hasPort = true;
    }
    if (hasPort) {
        for (char c : port) {
            if (c < '0' || c > '9')
                return common::Fail(ParseError(
                    text, "invalid port " + common::Quote(":" + std::string(port)) + " after host"));
        }
    }
    for (char c : host) {
        if (BadHostChar(c))
            return common::Fail(ParseError(
                text, "invalid character " + common::Quote(std::string(1, c)) + " in host name"));
    }
    if (auto bad = BadEscape(host); !bad.empty())
        return common::Fail(ParseError(text, "invalid URL escape " + common::Quote(bad)));
    u.host = std::string(host);
    u.port = std::string(port);
    return common::Ok();
}

}  // namespace

std::string BadEscape(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::string(s.substr(i, 3));
        i += 2;
    }
    return "";
}

std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string URL::Username() const {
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

std::string URL::EscapedPath() const {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/') {
            out += c;
        } else if (c == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2])) {
            out += c;
        } else {
            AppendEscaped(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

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
    if (hasQuery) out += "?" + rawQuery;
    if (hasFragment) out += "#" + fragment;
    return out;
}

common::Result<URL> Parse(std::string_view text) {
    for (char c : text) {
        auto uc = static_cast<unsigned char>(c);
        if (uc < 0x20 || uc == 0x7F) return common::Fail(ParseError(text, "invalid control character in URL"));
    }
    URL u;
    std::string_view rest = text;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        u.hasFragment = true;
        u.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto colon = rest.find_first_of(":/?"); colon != std::string_view::npos && rest[colon] == ':') {
        if (colon == 0) return common::Fail(ParseError(text, "missing protocol scheme"));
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
        if (auto st = ParseAuthority(text, auth, u); !st) return std::unexpected(st.error());
    } else if (u.scheme.empty()) {
        std::string_view first = rest.substr(0, rest.find('/'));
        if (first.find(':') != std::string_view::npos)
            return common::Fail(ParseError(text, "first path segment in URL cannot contain colon"));
    }
    if (auto bad = BadEscape(rest); !bad.empty())
        return common::Fail(ParseError(text, "invalid URL escape " + common::Quote(bad)));
    u.path = std::string(rest);
    return u;
}

std::string Redact(std::string_view text) {
    size_t start;
    if (auto k = text.find("://"); k != std::string_view::npos) start = k + 3;
    else if (common::HasPrefix(text, "//")) start = 2;
    else return std::string(text);
    size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view auth = text.substr(start, end - start);
    auto at = auth.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    auto colon = auth.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, start + colon + 1));
    out += "xxxxx";
    out += text.substr(start + at);
    return out;
}

}  // namespace url
