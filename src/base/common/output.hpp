#pragma once
// Every line the program prints goes out through these, each call as one
// write(2), so that output, the debug trace and child output never interleave
// inside a line and keep their order when stdout is a pipe.

#include <string_view>

namespace common {

// Writes all of `text` to the file descriptor; failures are ignored.
void WriteFd(int fd, std::string_view text);
inline void Out(std::string_view text) { WriteFd(1, text); }
inline void Err(std::string_view text) { WriteFd(2, text); }

}  // namespace common
