/*
 * Encodes and decodes "%XX" in one pass over the bytes. All three functions use ValidEscapeAt to
 * decide what an escape is, so they agree on every "%".
 */
#include "text/percent.hpp"

#include "text/hex.hpp"

namespace text {
namespace {

bool ValidEscapeAt(std::string_view s, size_t i) {
    // The caller must pass i inside s; an escape cut short by the end is not valid.
    return s[i] == '%' && i + 2 < s.size() && IsHexDigit(s[i + 1]) && IsHexDigit(s[i + 2]);
}

}  // namespace

std::string PercentEncode(std::string_view s, const ByteSet& keep, Escapes escapes) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (keep.Has(s[i]) || (escapes == Escapes::Keep && ValidEscapeAt(s, i))) {
            out += s[i];
        } else {
            out += '%';
            AppendHex(out, static_cast<unsigned char>(s[i]), 2, HexCase::Upper);
        }
    }
    return out;
}

size_t FindBadEscape(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (!ValidEscapeAt(s, i)) return i;
        // Together with the loop's own step this passes the whole escape.
        i += 2;
    }
    return std::string_view::npos;
}

std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
        if (ValidEscapeAt(s, i)) {
            out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace text
