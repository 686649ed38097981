/*
 * Works out how long to wait between attempts and when to give up. Each Next counts a failure,
 * draws a wait around the current interval, grows that interval for the following call and checks
 * the time budget. Hooks the policy leaves empty fall back to the real clock, sleep and engine.
 * Schedule keeps a reference to the policy, which must outlive it.
 */
#include "retry/retry.hpp"

#include <random>
#include <thread>

namespace retry {
namespace {

double DefaultRandom() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

std::chrono::nanoseconds RandomizedInterval(std::chrono::nanoseconds c, double factor, double u) {
    double cur = static_cast<double>(c.count());
    double delta = factor * cur;
    double lo = cur - delta;
    double hi = cur + delta;
    // With 500 ms and factor 0.5 the range is 250 to 750 ms, and u = 0.5 gives about 500 ms.
    return std::chrono::nanoseconds(static_cast<int64_t>(lo + u * (hi - lo + 1)));
}

std::chrono::nanoseconds NextInterval(std::chrono::nanoseconds c, double multiplier, std::chrono::nanoseconds max) {
    // Tested before multiplying, so the product stays below max: with 60 s and 1.5, 40 s already
    // gives 60 s.
    if (static_cast<double>(c.count()) >= static_cast<double>(max.count()) / multiplier) return max;
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(c.count()) * multiplier));
}

Schedule::Schedule(const Policy& p) : p_(p), start_(Now()), current_(p.initialInterval) {}

Clock::time_point Schedule::Now() const { return p_.now ? p_.now() : Clock::now(); }

bool Schedule::Retryable(const common::Error& e) const { return p_.retryable ? p_.retryable(e) : !e.IsPermanent(); }

bool Schedule::Next(std::chrono::nanoseconds* wait) {
    // The first attempt counts too: a limit of 3 lets Next succeed twice.
    if (p_.maxAttempts > 0 && ++attempts_ >= p_.maxAttempts) return false;
    double u = p_.random ? p_.random() : DefaultRandom();
    *wait = RandomizedInterval(current_, p_.randomizationFactor, u);
    current_ = NextInterval(current_, p_.multiplier, p_.maxInterval);
    return p_.maxElapsedTime.count() == 0 || Now() - start_ + *wait <= p_.maxElapsedTime;
}

void Schedule::Sleep(std::chrono::nanoseconds wait) const {
    if (p_.sleep)
        p_.sleep(wait);
    else
        std::this_thread::sleep_for(wait);
}

}  // namespace retry
