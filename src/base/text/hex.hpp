#pragma once
// Decimal and hexadecimal digits: their values, and numbers written with them.

#include <cstdint>
#include <string>

namespace text {

enum class HexCase { Lower, Upper };

// An ASCII decimal digit, whatever the locale.
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);
inline bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

// Appends the `digits` lowest hexadecimal digits of `v`, leading zeros included.
void AppendHex(std::string& out, uint32_t v, int digits, HexCase letters = HexCase::Lower);

}  // namespace text
