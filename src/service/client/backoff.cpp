/*
 * Repeats a failing exchange with waits that grow and are randomly spread. A wait is drawn from
 * the current interval before that interval is enlarged for the next round; a success, a permanent
 * error or the time budget ends the loop.
 */
#include "client/backoff.hpp"

#include <random>
#include <thread>

namespace client {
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
    // With 500 ms and factor 0.5 the draw runs from 250 to 750 ms; the +1 lets the truncated
    // result reach the upper bound.
    return std::chrono::nanoseconds(static_cast<int64_t>(lo + u * (hi - lo + 1)));
}

std::chrono::nanoseconds NextInterval(std::chrono::nanoseconds c, double multiplier, std::chrono::nanoseconds max) {
    if (static_cast<double>(c.count()) >= static_cast<double>(max.count()) / multiplier) return max;
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(c.count()) * multiplier));
}

common::Result<Response> RetryWithBackoff(const Backoff& b, const std::function<common::Result<Response>()>& attempt) {
    const auto start = b.now();
    auto current = b.initialInterval;
    for (;;) {
        auto result = attempt();
        if (result || result.error().IsPermanent()) return result;
        double u = b.random ? b.random() : DefaultRandom();
        auto wait = RandomizedInterval(current, b.randomizationFactor, u);
        current = NextInterval(current, b.multiplier, b.maxInterval);
        // The wait counts before it is slept: 9.8 s elapsed plus 0.5 s passes a 10 s budget, so
        // the last error returns at once. Zero means no limit.
        if (b.maxElapsedTime.count() != 0 && (b.now() - start) + wait > b.maxElapsedTime) return result;
        if (b.sleep) b.sleep(wait);
        else std::this_thread::sleep_for(wait);
    }
}

}  // namespace client
