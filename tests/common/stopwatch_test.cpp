/*
 * Tests the lap-summing stopwatch first against a fake clock moved by hand, then against the real
 * default clock. Each lap adds the clock's running total, cut down to the watch's unit, to a sum
 * that elapsed returns. Lap never starts, stops or resets the clock, so the clock must be
 * restarted between laps to count separate spans.
 */
#include "common/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stands in for Poco::Stopwatch; the test moves time by hand (microseconds).
struct FakeClock {
    // Shared by every FakeClock, so advance moves all of them; SetUp puts it back to zero before
    // each test.
    static inline std::int64_t now = 0;
    bool running = false;
    std::int64_t startedAt = 0;
    std::int64_t total = 0;

    void start() {
        if (!running) {
            startedAt = now;
            running = true;
        }
    }
    void stop() {
        if (running) {
            total += now - startedAt;
            running = false;
        }
    }
    void reset() {
        total = 0;
        running = false;
    }
    void restart() {
        total = 0;
        startedAt = now;
        running = true;
    }
    std::int64_t elapsed() const { return total + (running ? now - startedAt : 0); }
};

class StopwatchTest : public ::testing::Test {
protected:
    void SetUp() override { FakeClock::now = 0; }
    static void advance(std::chrono::microseconds by) { FakeClock::now += by.count(); }

    common::Stopwatch<std::chrono::seconds, FakeClock> watch;
};

TEST_F(StopwatchTest, ANewStopwatchCountsNothing) {
    advance(10s);
    watch.lap();
    EXPECT_EQ(watch.elapsed(), 0);
}

// 3500 ms plus 2 s leaves 5 500 000 us on the clock, which the lap turns into 5 seconds; the 100 s
// while stopped never reach the total.
TEST_F(StopwatchTest, StartStopStartKeepsTheTimeRunSoFar) {
    watch.start();
    advance(3500ms);
    watch.stop();
    advance(100s);  // stopped: not counted
    watch.start();
    advance(2s);
    watch.lap();
    EXPECT_EQ(watch.elapsed(), 5);
}

TEST_F(StopwatchTest, LapsAddUpWhileTheClockRunsAndClearLapsEmptiesThem) {
    watch.start();
    advance(5s);
    watch.lap();
    watch.restart();
    advance(7s);
    watch.lap();
    watch.restart();
    advance(3s);  // not lapped yet: not part of the sum
    // Laps of 5 s and 7 s. Restart zeroed the clock before each span, so the second lap adds 7 and
    // not 12.
    EXPECT_EQ(watch.elapsed(), 12);
    watch.clearLaps();
    EXPECT_EQ(watch.elapsed(), 0);
}

TEST_F(StopwatchTest, FractionsOfASecondAreDropped) {
    struct Case {
        std::chrono::microseconds ran;
        std::int64_t lapped;
    };
    // Truncation, not rounding: 999999 us laps as 0 and 59900 ms as 59.
    for (const Case c : {Case{700ms, 0}, Case{999999us, 0}, Case{1s, 1}, Case{59900ms, 59}}) {
        watch.clearLaps();
        watch.restart();
        advance(c.ran);
        watch.lap();
        EXPECT_EQ(watch.elapsed(), c.lapped) << c.ran.count() << " us";
    }
}

TEST_F(StopwatchTest, LapDoesNotTouchTheClockAndResetStopsIt) {
    watch.start();
    advance(2s);
    watch.lap();
    advance(1s);
    watch.lap();  // 3 s since the start: the clock kept running
    // The second lap adds the clock's whole 3 s, so 2 + 3 = 5; after reset the clock reads 0, so
    // the later lap adds nothing.
    EXPECT_EQ(watch.elapsed(), 5);
    watch.reset();
    advance(4s);
    watch.lap();
    EXPECT_EQ(watch.elapsed(), 5);
}

TEST(StopwatchRealClock, ALapShorterThanASecondRecordsNothing) {
    common::Stopwatch<std::chrono::seconds> watch;
    watch.start();
    std::this_thread::sleep_for(20ms);
    watch.lap();
    EXPECT_EQ(watch.elapsed(), 0);
}

TEST(StopwatchRealClock, MillisecondLapsCountRealTime) {
    common::Stopwatch<std::chrono::milliseconds> watch;
    watch.start();
    std::this_thread::sleep_for(30ms);
    watch.stop();
    watch.lap();
    const auto lapped = watch.elapsed();
    EXPECT_GE(lapped, 30);
    EXPECT_LT(lapped, 10000);
}

}  // namespace
