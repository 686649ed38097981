#pragma once
// Exponential back-off for exchanges that failed on the server's side. The
// clock, the sleep and the random source are replaceable so the schedule can
// be checked without waiting.

#include <chrono>
#include <functional>

#include "client/http.hpp"
#include "common/error.hpp"

namespace client {

struct Backoff {
    using Clock = std::chrono::steady_clock;

    std::chrono::nanoseconds initialInterval = std::chrono::milliseconds(500);
    double randomizationFactor = 0.5;
    double multiplier = 1.5;
    std::chrono::nanoseconds maxInterval = std::chrono::seconds(60);
    std::chrono::nanoseconds maxElapsedTime = std::chrono::seconds(10);

    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(std::chrono::nanoseconds)> sleep;  // default: this thread sleeps
    std::function<double()> random;                       // uniform in [0, 1); default: per-thread engine
};

// The wait drawn for current interval c: (c - f*c) + u * ((c + f*c) - (c - f*c) + 1),
// in whole nanoseconds.
std::chrono::nanoseconds RandomizedInterval(std::chrono::nanoseconds c, double factor, double u);

// The interval after c: c * multiplier, or the maximum once c reaches max / multiplier.
std::chrono::nanoseconds NextInterval(std::chrono::nanoseconds c, double multiplier, std::chrono::nanoseconds max);

// Calls `attempt` until it succeeds, returns an error marked permanent, or the
// next wait would end past the maximum elapsed time; then returns the last result.
common::Result<Response> RetryWithBackoff(const Backoff& b, const std::function<common::Result<Response>()>& attempt);

}  // namespace client
