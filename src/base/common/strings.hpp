#pragma once
// Small text helpers shared by the commands.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Removes ASCII and Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace common
