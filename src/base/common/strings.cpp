/*
 * Trims, splits, joins and compares text. Trimming decodes UTF-8 and so sees whole characters;
 * case mapping and case-blind comparison go byte by byte through the C library, so a multi-byte
 * character is not mapped as one. TrimSpace returns a view into the caller's text, which must
 * outlive it, while the other text results are copies.
 */
#include "common/strings.hpp"

#include <cctype>

#include "text/utf8.hpp"

namespace common {
namespace {

bool IsUnicodeSpace(char32_t cp) {
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
    auto isSpaceAt = [&](size_t i, size_t* len) {
        char32_t cp = 0;
        *len = text::DecodeUtf8(s, i, &cp);
        // Bytes that do not decode count as one non-space byte, so trimming stops at them and
        // keeps them.
        if (*len == 0) {
            *len = 1;
            return false;
        }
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
        // The character must end exactly at `end`, or stray continuation bytes would be cut off
        // with a space before them. U+3000 is three bytes, so `b` is end - 3 and len is 3.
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
    // An empty separator is found at every position without moving `pos`, so the loop below would
    // never end.
    if (sep.empty()) {
        parts.emplace_back(s);
        return parts;
    }
    size_t pos = 0;
    for (;;) {
        size_t next = s.find(sep, pos);
        if (next == std::string_view::npos) {
            // The rest is added even when empty: "a::" split at ":" gives "a", "" and "", and
            // empty text gives one empty part. LookPath relies on empty parts, which it reads as
            // the current directory.
            parts.emplace_back(s.substr(pos));
            break;
        }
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
