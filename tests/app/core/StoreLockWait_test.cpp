#include "app/core/StoreLockWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// One try of a statement at an instant of the fake clock, and what the wait answers.
struct Try {
    milliseconds at;
    int attempt;
    std::optional<milliseconds> sleep;  // empty: given up
    bool notice = false;
};

struct Case {
    const char* name;
    std::vector<Try> tries;
};

// The waits of a bound of one second: SQLite's short sleeps first, never past the bound, said once
// when a tenth of it has passed; a statement that finds the lock still there soon after another
// gave up gives up at once, so the statements of one call do not wait a second each.
TEST(StoreLockWait, WaitsUpToTheBoundOnceForALockThatStays) {
    const Case cases[] = {
        {"a lock that goes soon: short sleeps",
         {{0ms, 0, 1ms}, {1ms, 1, 2ms}, {3ms, 2, 5ms}, {8ms, 3, 10ms}}},
        {"later sleeps are 100 ms",
         {{0ms, 0, 1ms}, {500ms, 11, 100ms, true}, {600ms, 40, 100ms}}},
        {"the last sleep ends at the bound, then it gives up",
         {{0ms, 0, 1ms}, {950ms, 12, 50ms, true}, {1000ms, 13, std::nullopt}}},
        {"said once, when a tenth of the bound has passed",
         {{0ms, 0, 1ms}, {99ms, 5, 20ms}, {100ms, 6, 25ms, true}, {200ms, 7, 25ms}}},
        {"a lock still there after a give-up is not waited for again",
         {{0ms, 0, 1ms}, {1000ms, 12, std::nullopt}, {1200ms, 0, std::nullopt}, {2100ms, 0, std::nullopt}}},
        {"a bound's time after the last give-up it is waited for again",
         {{0ms, 0, 1ms}, {1000ms, 12, std::nullopt}, {2000ms, 0, 1ms}, {2150ms, 1, 2ms, true}}},
        {"a wait that ended with the lock does not shorten the next",
         {{0ms, 0, 1ms}, {400ms, 9, 50ms, true}, {500ms, 0, 1ms}, {1400ms, 12, 100ms, true},
          {1500ms, 13, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        milliseconds now{0};
        app::StoreLockWait wait(1000ms, [&] { return std::chrono::steady_clock::time_point(now); });
        for (const auto& t : c.tries) {
            SCOPED_TRACE(testing::Message() << "at " << t.at.count() << " ms, attempt " << t.attempt);
            now = t.at;
            const auto answer = wait.next(t.attempt);
            EXPECT_EQ(answer.sleep, t.sleep);
            EXPECT_EQ(answer.notice, t.notice);
        }
    }
}

TEST(StoreLockWait, ABoundOfNothingGivesUpAtOnce) {
    app::StoreLockWait wait(0ms);
    EXPECT_FALSE(wait.next(0).sleep);
    app::StoreLockWait negative(-5ms);
    EXPECT_FALSE(negative.next(0).sleep);
    EXPECT_EQ(negative.bound(), 0ms);
}

}  // namespace
