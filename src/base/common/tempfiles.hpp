#pragma once
// The temporary files of AtomicFile: how they are named, and the removal of
// those a killed writer left behind.

#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common {

// The mkstemp template for a new version of `dir`/`name`: "dir/.name.tmp-XXXXXX".
std::string TempTemplate(const std::string& dir, std::string_view name);

// The `name` of a directory entry named like TempTemplate's result, or ""
// when the entry has another form.
std::string TempTarget(std::string_view entry);

// Removes the regular files in `dir` named like TempTemplate's result for a
// name that `owned` accepts, and returns how many went. Only sound while no
// writer can be at work in `dir`: call it with the host's lock held.
Result<int> RemoveStaleTempFiles(const std::string& dir, const std::function<bool(std::string_view name)>& owned);

}  // namespace common
