// The re-fetch schedule of chunks and of the single stream.

#include "download/fetch.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>
#include <vector>

#include "retry/fake_time.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Refetch, FiveAttemptsWithDoublingWaits) {
    std::stop_source stop;
    retrytest::FakeTime t;
    int attempts = 0;
    // A failure marked permanent is tried again all the same: every failure counts.
    auto st = retry::Run(t.Make(0.5, download::RefetchPolicy(stop.get_token())), [&] {
        ++attempts;
        return common::Status(common::Fail(common::Error("reset").Permanent()));
    });
    EXPECT_FALSE(st);
    EXPECT_EQ(attempts, download::kFetchAttempts);
    EXPECT_EQ(t.waits, (std::vector<std::chrono::nanoseconds>{250ms, 500ms, 1s, 2s}));

    // A long stall of the server does not shorten the series: there is no time budget.
    retrytest::FakeTime slow;
    attempts = 0;
    (void)retry::Run(slow.Make(0.0, download::RefetchPolicy(stop.get_token())), [&] {
        ++attempts;
        slow.now += 1h;
        return common::Status(common::Fail("stalled"));
    });
    EXPECT_EQ(attempts, download::kFetchAttempts);
    EXPECT_EQ(slow.waits, (std::vector<std::chrono::nanoseconds>{125ms, 250ms, 500ms, 1s}));
}

// A wait that would outlast any test ends at once when the stop comes,
// before it or during it (a wait that ignored it would hang the suite).
TEST(Refetch, WaitsEndWhenTheRunStops) {
    std::stop_source before;
    before.request_stop();
    download::RefetchPolicy(before.get_token()).sleep(std::chrono::hours(1));

    std::stop_source during;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        during.request_stop();
    });
    download::RefetchPolicy(during.get_token()).sleep(std::chrono::hours(1));
}

}  // namespace
