#include "common/strings.hpp"

#include <cctype>
#include <cstdint>

#include <utf8proc.h>

namespace common {

size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t v;
    if (c < 0x80) { *cp = c; return 1; }
    if ((c & 0xE0) == 0xC0) { len = 2; v = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; v = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; v = c & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cc & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t len = DecodeUtf8(s, i, &cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

namespace {

void AppendHex(std::string& out, const char* prefix, char32_t v, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    for (int d = digits - 1; d >= 0; --d) out += kHex[(v >> (d * 4)) & 0xF];
}

bool IsUnicodeSpace(char32_t cp) {
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
        case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what %q
// shows as it is. Other spaces, format and private-use characters and
// unassigned code points are escaped so that they cannot hide in messages.
bool IsPrint(char32_t cp) {
    if (cp == ' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
        case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
        case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
        case UTF8PROC_CATEGORY_PO:
        case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
        case UTF8PROC_CATEGORY_SO:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(s, i, &cp);
        if (len == 0) {
            AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        i += len;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\v': out += "\\v"; continue;
            default: break;
        }
        if (cp < 0x20 || cp == 0x7F) AppendHex(out, "\\x", cp, 2);
        else if (IsPrint(cp)) out.append(s.substr(i - len, len));
        else if (cp < 0x10000) AppendHex(out, "\\u", cp, 4);
        else AppendHex(out, "\\U", cp, 8);
    }
    out += '"';
    return out;
}

namespace {

// Characters that move the cursor, rewrite the screen or reorder text.
bool HidesText(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0xFEFF;
}

}  // namespace

std::string EscapeControls(std::string_view s, std::string_view keep) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(s, i, &cp);
        if (len == 0) {
            AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        const bool kept = cp < 0x80 && keep.find(static_cast<char>(cp)) != std::string_view::npos;
        if (kept || !HidesText(cp)) out.append(s.substr(i, len));
        else if (cp < 0x80) AppendHex(out, "\\x", cp, 2);
        else AppendHex(out, "\\u", cp, 4);
        i += len;
    }
    return out;
}

std::string ServerText(std::string_view s, std::string_view keep) {
    if (s.size() <= kShownTextBytes) return EscapeControls(s, keep);
    size_t cut = kShownTextBytes;
    // Back to the start of a character cut in two (at most three continuation bytes).
    for (size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
    return EscapeControls(s.substr(0, cut), keep) + " ... [" + std::to_string(s.size() - cut) + " bytes not shown]";
}

std::string_view TrimSpace(std::string_view s) {
    auto isSpaceAt = [&](size_t i, size_t* len) {
        char32_t cp = 0;
        *len = DecodeUtf8(s, i, &cp);
        if (*len == 0) { *len = 1; return false; }
        return cp == ' ' || (cp >= '\t' && cp <= '\r') || IsUnicodeSpace(cp);
    };
    size_t start = 0;
    while (start < s.size()) {
        size_t len;
        if (!isSpaceAt(start, &len)) break;
        start += len;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last character.
        size_t b = end - 1;
        while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
        size_t len;
        if (!isSpaceAt(b, &len) || b + len != end) break;
        end = b;
    }
    return s.substr(start, end - start);
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string ToUpper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
    std::vector<std::string> parts;
    if (sep.empty()) { parts.emplace_back(s); return parts; }
    size_t pos = 0;
    for (;;) {
        size_t next = s.find(sep, pos);
        if (next == std::string_view::npos) { parts.emplace_back(s.substr(pos)); break; }
        parts.emplace_back(s.substr(pos, next - pos));
        pos = next + sep.size();
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace common
