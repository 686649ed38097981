// The retry engine: the service client's schedule and budget, attempt limits,
// and which failures are tried again.

#include "retry/retry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "retry/fake_time.hpp"

namespace {

using namespace std::chrono_literals;
using retrytest::FakeTime;

// Follows the default policy's interval by hand, six steps from 500ms with each step 1.5 times the
// last, and checks the random window around each value. Later tests rely on this same series of
// intervals.
TEST(Backoff, BaseIntervalsAndWaitBounds) {
    retry::Policy b;
    std::vector<std::chrono::nanoseconds> base;
    auto c = b.initialInterval;
    for (int i = 0; i < 6; ++i) {
        base.push_back(c);
        c = retry::NextInterval(c, b.multiplier, b.maxInterval);
    }
    EXPECT_EQ(base, (std::vector<std::chrono::nanoseconds>{500ms, 750ms, 1125ms, 1687500us, 2531250us, 3796875us}));
    for (auto cur : base) {
        // A draw of 0 with a factor of 0.5 gives half the interval, and a draw near 1 gives almost
        // one and a half times it. For 500ms the wait lies between 250ms and 750ms.
        EXPECT_EQ(retry::RandomizedInterval(cur, 0.5, 0.0), cur / 2);
        auto hi = retry::RandomizedInterval(cur, 0.5, 0.999999999);
        // The draw is just below 1, so the result falls short of the upper end by about a
        // billionth of the interval: under 4ns for the longest, 3796.875ms. The 10ns margin below
        // covers that.
        EXPECT_LE(hi, cur * 3 / 2 + 1ns);
        EXPECT_GT(hi, cur * 3 / 2 - 10ns);
    }
    // The interval stops growing at the maximum.
    EXPECT_EQ(retry::NextInterval(40s, 1.5, 60s), 60s);
    // 39s times 1.5 is 58.5s, still below the 60s cap, so the product comes back unchanged.
    EXPECT_EQ(retry::NextInterval(39s, 1.5, 60s), 58500ms);
}

// The error carries no permanent mark, so a policy without its own predicate tries again.
common::Result<int> ServerFailure() { return common::Fail("got error from server: 503: "); }

// With u at 0.5 the first five waits add up to 6593.75ms. The sixth, 3796.875ms, would end at
// about 10.39s, beyond the 10s budget, so the run ends after six attempts. With u at 0 the waits
// are halved: seven take about 8.04s and an eighth would pass the budget.
TEST(Backoff, AttemptsWithinTheBudget) {
    struct Case {
        double u;
        std::chrono::nanoseconds attemptCost;
        int attempts;
    };
    const Case cases[] = {
        {0.0, 0ns, 8},  // shortest waits
        {0.5, 0ns, 6},  // waits equal to the base intervals
        {0.999999, 0ns, 6},
        {0.5, 2s, 4},  // a slow server leaves room for fewer attempts
    };
    for (const auto& c : cases) {
        FakeTime t;
        int attempts = 0;
        auto r = retry::Run(t.Make(c.u), [&] {
            ++attempts;
            t.now += c.attemptCost;
            return ServerFailure();
        });
        EXPECT_FALSE(r);
        EXPECT_EQ(attempts, c.attempts) << "u=" << c.u;
        // An attempt begun inside the budget may finish after it. At 2s a try the fourth starts at
        // 8.375s and ends at 10.375s, hence the allowance of one attempt's cost.
        EXPECT_LE(t.now - retry::Clock::time_point{}, 10s + c.attemptCost);
        // The draw is the same for the whole run, so the waits must grow along with the intervals.
        for (size_t i = 1; i < t.waits.size(); ++i) EXPECT_GT(t.waits[i], t.waits[i - 1]);
    }
    FakeTime t;
    (void)retry::Run(t.Make(0.5), ServerFailure);
    // Five waits for six attempts: the wait that would not fit is not slept at all.
    EXPECT_EQ(t.waits, (std::vector<std::chrono::nanoseconds>{500ms, 750ms, 1125ms, 1687500us, 2531250us}));
}

// The permanent mark sits on the inner error, so this also checks that wrapping keeps it.
TEST(Backoff, StopsAtOnceOnPermanentErrorsAndOnSuccess) {
    FakeTime t;
    int attempts = 0;
    auto r = retry::Run(t.Make(0.5), [&]() -> common::Result<int> {
        ++attempts;
        return common::Fail(common::Error::Wrap("outer: ", common::Error("inner").Permanent()));
    });
    EXPECT_EQ(attempts, 1);
    EXPECT_TRUE(t.waits.empty());
    EXPECT_EQ(r.error().Message(), "outer: inner");

    // Two failures and then a value: the run must hand back the success of the third attempt.
    attempts = 0;
    auto ok = retry::Run(t.Make(0.5), [&]() -> common::Result<int> {
        if (++attempts < 3) return ServerFailure();
        return 200;
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(attempts, 3);
}

TEST(Backoff, AttemptLimitAndRetryableFailures) {
    retry::Policy limited;
    // With a draw of 0.5 the waits equal the intervals, so doubling from 250ms gives 250ms, 500ms,
    // 1s and 2s.
    limited.initialInterval = 250ms;
    limited.multiplier = 2;
    limited.maxElapsedTime = 0ns;  // no budget: only the attempt limit ends the run
    limited.maxAttempts = 5;
    const auto always = [](const common::Error&) { return true; };
    struct Case {
        const char* name;
        std::function<bool(const common::Error&)> retryable;
        bool permanent;  // the attempts fail with errors marked permanent
        int attempts;
    };
    const Case cases[] = {
        {"every failure", always, false, 5},
        {"a predicate overrides the permanent mark", always, true, 5},
        {"no failure", [](const common::Error&) { return false; }, false, 1},
        {"until the text changes", [](const common::Error& e) { return e.Message() != "attempt 3"; }, false, 3},
    };
    for (const auto& c : cases) {
        FakeTime t;
        // A copy for each case, so that one case's predicate does not carry over to the next.
        retry::Policy p = limited;
        p.retryable = c.retryable;
        int attempts = 0;
        common::Status st = retry::Run(t.Make(0.5, p), [&]() -> common::Status {
            // The number in the text shows which attempt an error came from. The run must return
            // the last one, and the predicate in the last case stops at "attempt 3".
            common::Error e("attempt " + std::to_string(++attempts));
            return common::Fail(c.permanent ? e.Permanent() : e);
        });
        ASSERT_FALSE(st) << c.name;
        EXPECT_EQ(attempts, c.attempts) << c.name;
        EXPECT_EQ(st.error().Message(), "attempt " + std::to_string(c.attempts)) << c.name;
        // Waits lie only between attempts: none follows the final failure, whether the limit or
        // the predicate ended the run.
        EXPECT_EQ(t.waits.size(), static_cast<size_t>(c.attempts - 1)) << c.name;
    }
    FakeTime t;
    (void)retry::Run(t.Make(0.5, limited), [] { return common::Status(common::Fail("x")); });
    EXPECT_EQ(t.waits, (std::vector<std::chrono::nanoseconds>{250ms, 500ms, 1s, 2s}));
}

}  // namespace
