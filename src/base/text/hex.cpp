/*
 * Reads single hexadecimal digits and writes numbers as a fixed count of them.
 */
#include "text/hex.hpp"

namespace text {

int HexDigitValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendHex(std::string& out, uint32_t v, int digits, HexCase letters) {
    const char* digitChars = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Highest digit first: 0xA with two digits gives "0a". `digits` must not exceed 8, the width
    // of v.
    for (int d = digits - 1; d >= 0; --d) out += digitChars[(v >> (d * 4)) & 0xF];
}

}  // namespace text
