#pragma once
// Shared by the parser and the path operations of this package only.

#include <string>
#include <string_view>

namespace url {

// The first broken percent-escape of `s` ("%zz", "%2"), or "" when every '%'
// starts a valid one.
std::string BadEscape(std::string_view s);

}  // namespace url
