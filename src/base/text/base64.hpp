#pragma once
// Base64 with the standard alphabet and "=" padding.

#include <string>
#include <string_view>

namespace text {

std::string Base64Encode(std::string_view bytes);

// False when `text` (white space ignored) is not valid padded base64.
bool Base64Decode(std::string_view text, std::string* out);

}  // namespace text
