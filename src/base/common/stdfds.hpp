#pragma once
// Standard descriptors that are sure to be open.

#include "common/error.hpp"

namespace common {

// Puts /dev/null on any of descriptors 0, 1 and 2 that is closed. Called
// first thing at start-up: otherwise the next file or socket opened takes
// the free number and is read as standard input or written as output.
Status EnsureStdFds();

}  // namespace common
