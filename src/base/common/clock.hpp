#pragma once
// Time in one vocabulary: durations are std::chrono durations (limits in
// milliseconds), deadlines are points on the steady clock, which never jumps
// with the wall clock. Plain counts appear only where a C library takes them.

#include <algorithm>
#include <chrono>

namespace common {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Time left until `deadline`, rounded up to whole milliseconds; never negative.
inline std::chrono::milliseconds Remaining(Deadline deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace common
