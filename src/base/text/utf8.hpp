#pragma once
// UTF-8 read strictly: a sequence that is overlong, a surrogate, beyond
// U+10FFFF or cut short is invalid, and callers decide what to show instead.

#include <cstddef>
#include <string_view>

namespace text {

// Decodes the UTF-8 sequence at s[i]: its length, or 0 when it is invalid.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t* cp);
bool ValidUtf8(std::string_view s);

}  // namespace text
