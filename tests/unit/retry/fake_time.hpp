#pragma once
// A clock for retry policies that only moves when the engine sleeps or an
// attempt takes time, and records every wait.

#include <chrono>
#include <vector>

#include "retry/retry.hpp"

namespace retrytest {

struct FakeTime {
    retry::Clock::time_point now{};
    std::vector<std::chrono::nanoseconds> waits;

    // `p` (the service schedule by default) on this clock, with u as every random draw.
    retry::Policy Make(double u, retry::Policy p = {}) {
        p.now = [this] { return now; };
        p.sleep = [this](std::chrono::nanoseconds d) {
            waits.push_back(d);
            now += d;
        };
        p.random = [u] { return u; };
        return p;
    }
};

}  // namespace retrytest
