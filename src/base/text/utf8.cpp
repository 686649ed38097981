/*
 * Decodes one UTF-8 sequence at a time and checks whole texts by repeating that step. A length of
 * 0 means invalid, and *cp is then left unset.
 */
#include "text/utf8.hpp"

namespace text {

size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp) {
    // i must be less than s.size().
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t v;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        v = c & 0x07;
    } else
        return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cc & 0x3F);
    }
    // The smallest value each length may hold, indexed by length: C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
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

}  // namespace text
