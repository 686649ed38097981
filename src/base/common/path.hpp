#pragma once
// Slash-separated path helpers with the lexical rules used for service paths
// and file names: empty elements dropped, repeated slashes merged, "." and
// ".." resolved without touching the file system.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The shortest equivalent path; "" becomes ".", no trailing slash except "/".
std::string CleanPath(std::string_view p);
// Joins the non-empty elements with "/" and cleans the result ("" when all are empty).
std::string JoinPath(const std::vector<std::string>& elems);
inline std::string JoinPath(std::initializer_list<std::string> elems) {
    return JoinPath(std::vector<std::string>(elems));
}
// The last element of a path, trailing slashes dropped; "" gives ".", "///" gives "/".
std::string BaseName(std::string_view p);

}  // namespace common
