#pragma once
// The one retry engine: an attempt is repeated after exponentially growing,
// randomised waits until it succeeds, fails in a way that is not retried, or
// the attempts or the time budget run out. The clock, the sleep and the
// random source are replaceable so a schedule can be checked without waiting.

#include <chrono>
#include <functional>
#include <type_traits>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace retry {

using Clock = common::Clock;

// The defaults are the service client's schedule.
struct Policy {
    std::chrono::nanoseconds initialInterval = std::chrono::milliseconds(500);
    double randomizationFactor = 0.5;
    double multiplier = 1.5;
    std::chrono::nanoseconds maxInterval = std::chrono::seconds(60);
    // No wait may end later than this after the first attempt began; 0: no budget.
    std::chrono::nanoseconds maxElapsedTime = std::chrono::seconds(10);
    int maxAttempts = 0;  // 0: no limit
    // Whether a failure is tried again; default: unless it is marked permanent.
    std::function<bool(const common::Error&)> retryable;

    std::function<Clock::time_point()> now;               // default: the steady clock
    std::function<void(std::chrono::nanoseconds)> sleep;  // default: this thread sleeps
    std::function<double()> random;                       // uniform in [0, 1); default: per-thread engine
};

// The wait drawn for current interval c: (c - f*c) + u * ((c + f*c) - (c - f*c) + 1),
// in whole nanoseconds.
std::chrono::nanoseconds RandomizedInterval(std::chrono::nanoseconds c, double factor, double u);

// The interval after c: c * multiplier, or the maximum once c reaches max / multiplier.
std::chrono::nanoseconds NextInterval(std::chrono::nanoseconds c, double multiplier, std::chrono::nanoseconds max);

// The state of one run of attempts under a policy.
class Schedule {
public:
    explicit Schedule(const Policy& p);
    bool Retryable(const common::Error& e) const;
    // The wait before the next attempt, or false when the attempts or the time
    // budget are used up; counts the attempt that just failed.
    bool Next(std::chrono::nanoseconds* wait);
    void Sleep(std::chrono::nanoseconds wait) const;

private:
    Clock::time_point Now() const;

    const Policy& p_;
    Clock::time_point start_;
    std::chrono::nanoseconds current_;
    int attempts_ = 0;
};

// Calls `attempt` (giving a common::Result or common::Status) until it
// succeeds or Schedule says to stop; returns the last result.
template <class Attempt>
std::invoke_result_t<Attempt&> Run(const Policy& p, Attempt&& attempt) {
    Schedule schedule(p);
    for (;;) {
        auto result = attempt();
        std::chrono::nanoseconds wait{};
        if (result || !schedule.Retryable(result.error()) || !schedule.Next(&wait)) return result;
        schedule.Sleep(wait);
    }
}

}  // namespace retry
