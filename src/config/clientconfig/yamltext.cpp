#include "clientconfig/yamltext.hpp"

#include <array>
#include <optional>

#include "text/base64.hpp"
#include "text/escape.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace clientconfig::yamltext {
namespace {

// Longest implicit (one-line) mapping key a YAML reader must accept.
constexpr size_t kMaxImplicitKey = 1024;

// Matches [0-9_]* from `i`, returning the end; `digits` tells whether a real digit was seen.
size_t SkipDigits(std::string_view s, size_t i, bool* digits) {
    while (i < s.size() && (text::IsDigit(s[i]) || s[i] == '_')) {
        if (s[i] != '_') *digits = true;
        ++i;
    }
    return i;
}

bool AllOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    bool any = false;
    for (char c : s) {
        if (c == '_') continue;
        if (!pred(c)) return false;
        any = true;
    }
    return any;
}

// 0x/0o/0b in either case with at least one digit of that base; nullopt when
// `s` has no such prefix.
std::optional<bool> IsPrefixedInteger(std::string_view s) {
    if (s.size() <= 2 || s[0] != '0') return std::nullopt;
    std::string_view rest = s.substr(2);
    switch (s[1]) {
        case 'x':
        case 'X':
            return AllOf(rest, text::IsHexDigit);
        case 'o':
        case 'O':
            return AllOf(rest, [](char c) { return c >= '0' && c <= '7'; });
        case 'b':
        case 'B':
            return AllOf(rest, [](char c) { return c == '0' || c == '1'; });
        default:
            return std::nullopt;
    }
}

// Base 60 after the leading digits that end at `i`: groups of ":" and one or
// two digits, then an optional fraction, to the end.
bool IsBase60Rest(std::string_view s, size_t i) {
    while (i < s.size() && s[i] == ':') {
        size_t j = i + 1;
        while (j < s.size() && text::IsDigit(s[j]) && j - i <= 2) ++j;
        if (j == i + 1) return false;
        i = j;
    }
    bool digits = true;
    if (i < s.size() && s[i] == '.') i = SkipDigits(s, i + 1, &digits);
    return i == s.size();
}

// An optional exponent at `i` ("e", an optional sign, digits) and then the end.
bool IsExponentRest(std::string_view s, size_t i) {
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const size_t start = i;
        while (i < s.size() && text::IsDigit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == s.size();
}

// Integers and floats in every notation some YAML reader resolves: signed
// decimal (with leading zeros and "_"), 0x/0o/0b in either case, 1.1-style
// base 60 (1:30), floats with optional fraction and exponent, .inf and .nan.
bool IsNumber(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    for (std::string_view special : {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"})
        if (s == special) return true;
    if (auto prefixed = IsPrefixedInteger(s)) return *prefixed;
    if (s.empty() || s[0] == '_') return false;
    bool digits = false;
    size_t i = SkipDigits(s, 0, &digits);
    if (digits && i < s.size() && s[i] == ':') return IsBase60Rest(s, i);
    if (i < s.size() && s[i] == '.') i = SkipDigits(s, i + 1, &digits);
    return digits && IsExponentRest(s, i);
}

// Counts digits from `i` (at least `lo`, at most `hi`); npos when out of range.
size_t Digits(std::string_view s, size_t i, size_t lo, size_t hi) {
    size_t j = i;
    while (j < s.size() && text::IsDigit(s[j]) && j - i < hi) ++j;
    return j - i >= lo ? j : std::string_view::npos;
}

constexpr size_t kNone = std::string_view::npos;

// The end of a date "2001-12-14" at the start of `s`, or kNone.
size_t DateEnd(std::string_view s) {
    size_t i = Digits(s, 0, 4, 4);
    if (i == kNone || i >= s.size() || s[i] != '-') return kNone;
    i = Digits(s, i + 1, 1, 2);
    if (i == kNone || i >= s.size() || s[i] != '-') return kNone;
    return Digits(s, i + 1, 1, 2);
}

// The end of the separator and the time "T21:59:43.10" at `i`, or kNone.
size_t TimeEnd(std::string_view s, size_t i) {
    if (s[i] == 'T' || s[i] == 't') {
        ++i;
    } else if (s[i] == ' ' || s[i] == '\t') {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    } else {
        return kNone;
    }
    for (int part = 0; part < 3; ++part) {
        if (part > 0 && (i >= s.size() || s[i++] != ':')) return kNone;
        i = Digits(s, i, 1, 2);
        if (i == kNone) return kNone;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && text::IsDigit(s[i])) ++i;
    }
    return i;
}

// Whether what follows the time at `i` is blanks and an optional zone: "Z",
// or a sign, one or two hour digits and optionally ":" and two minute digits.
bool IsZoneRest(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return true;
    if (s[i] == 'Z') return i + 1 == s.size();
    if (s[i] != '+' && s[i] != '-') return false;
    i = Digits(s, i + 1, 1, 2);
    if (i == kNone) return false;
    if (i < s.size() && s[i] == ':') i = Digits(s, i + 1, 2, 2);
    return i == s.size();
}

// 2001-12-14, 2001-12-14T21:59:43.10Z, 2001-12-14 21:59:43.10 -5 and kin.
bool IsTimestamp(std::string_view s) {
    size_t i = DateEnd(s);
    if (i == kNone) return false;
    if (i == s.size()) return true;
    i = TimeEnd(s, i);
    return i != kNone && IsZoneRest(s, i);
}

// Whether a one-line text of printable characters can be written without
// quotes, as a value or a key in block context.
bool PlainAllowed(std::string_view s) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    const char c = s[0];
    if (std::string_view(",[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos) return false;
    if ((c == '-' || c == '?' || c == ':') && (s.size() == 1 || s[1] == ' ')) return false;
    if (s.starts_with("---") || s.starts_with("...")) return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
    return s.back() != ':';
}

std::string SingleQuoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

// "|" with an indentation indicator when the first non-empty line starts
// with a blank (a reader would take that blank for indentation) and the
// chomping indicator that keeps the trailing line feeds exactly.
std::string LiteralHeader(std::string_view s) {
    std::string h = "|";
    size_t firstLine = s.find_first_not_of('\n');
    if (firstLine != std::string_view::npos && s[firstLine] == ' ') h += '2';
    size_t core = s.find_last_not_of('\n');
    size_t trailing = core == std::string_view::npos ? s.size() : s.size() - core - 1;
    if (trailing == 0)
        h += '-';
    else if (trailing > 1 || core == std::string_view::npos)
        h += '+';
    return h;
}

std::string LiteralBody(std::string_view s, int indent) {
    std::string out;
    const std::string pad(static_cast<size_t>(indent), ' ');
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);  // the last line's own line feed
    for (size_t start = 0;;) {
        size_t nl = s.find('\n', start);
        std::string_view line = s.substr(start, nl == std::string_view::npos ? s.npos : nl - start);
        if (!line.empty()) {
            out += pad;
            out += line;
        }
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

bool ReadsAsNonText(std::string_view s) {
    static constexpr std::array<std::string_view, 28> kWords = {
        "~",   "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "y",   "Y",   "yes", "Yes",
        "YES", "n",    "N",    "no",   "No",   "NO",   "on",   "On",    "ON",    "off",   "Off", "OFF", "<<",  "=",
    };
    for (auto w : kWords)
        if (s == w) return true;
    return IsNumber(s) || IsTimestamp(s);
}

Style ChooseStyle(std::string_view s, bool key) {
    if (!text::ValidUtf8(s)) return Style::Binary;
    if (s.empty()) return Style::DoubleQuoted;
    bool lineBreak = false;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        i += text::DecodeUtf8(s, i, &cp);
        if (cp == '\n')
            lineBreak = true;
        else if (text::YAMLMustEscape(cp))
            return Style::DoubleQuoted;
    }
    if (lineBreak) return key ? Style::DoubleQuoted : Style::Literal;
    if (ReadsAsNonText(s)) return Style::DoubleQuoted;
    if (!PlainAllowed(s)) return Style::SingleQuoted;
    return Style::Plain;
}

std::string Inline(std::string_view s, Style style) {
    switch (style) {
        case Style::Plain:
            return std::string(s);
        case Style::SingleQuoted:
            return SingleQuoted(s);
        case Style::Binary:
            return "!!binary " + text::Base64Encode(s);
        case Style::DoubleQuoted:
        case Style::Literal:
            break;
    }
    return text::YAMLDoubleQuoted(s);
}

std::string Value(std::string_view s, int indent) {
    Style style = ChooseStyle(s, false);
    if (style == Style::Literal) return " " + LiteralHeader(s) + "\n" + LiteralBody(s, indent + 2);
    return " " + Inline(s, style) + "\n";
}

std::string Key(std::string_view s, int indent) {
    const std::string pad(static_cast<size_t>(indent), ' ');
    std::string k = Inline(s, ChooseStyle(s, true));
    if (k.size() > kMaxImplicitKey) return pad + "? " + k + "\n" + pad + ":";
    return pad + k + ":";
}

}  // namespace clientconfig::yamltext
