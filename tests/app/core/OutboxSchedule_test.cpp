// The outbox's choice of the next post: the oldest due post of a route that takes an attempt, and
// the instant of the next choice.
#include "app/core/OutboxSchedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace {

using app::OutboxSchedule;
using Instant = OutboxSchedule::Instant;
using namespace std::chrono_literals;

const Instant kStart{std::chrono::hours(1000)};

class OutboxScheduleTest : public testing::Test {
  protected:
    std::int64_t next(Instant now) {
        const auto choice = schedule.next(now, opensAt);
        return choice ? choice->id : 0;
    }
    std::optional<Instant> wake(Instant now) const { return schedule.wake(now, opensAt); }

    OutboxSchedule schedule;
    std::map<std::string, Instant> routes;
    OutboxSchedule::OpensAt opensAt = [this](const std::string& route) {
        const auto found = routes.find(route);
        return found == routes.end() ? Instant{} : found->second;
    };
};

TEST_F(OutboxScheduleTest, TheOldestDuePostOfAnOpenRouteGoesNext) {
    schedule.add(3, "entries");
    schedule.add(1, "entries");
    schedule.add(2, "postback");
    schedule.add(1, "postback");  // known already: stays where it is
    EXPECT_EQ(schedule.size(), 3u);
    EXPECT_EQ(next(kStart), 1);
    schedule.delay(1, kStart + 5s);
    EXPECT_EQ(next(kStart), 2);
    routes["postback"] = kStart + 2s;
    EXPECT_EQ(next(kStart), 3);
    schedule.remove(3);
    EXPECT_EQ(next(kStart), 0);
    // The route opens before the post's wait ends, and then the post is due before the route's.
    EXPECT_EQ(wake(kStart), kStart + 2s);
    EXPECT_EQ(next(kStart + 2s), 2);
    schedule.remove(2);
    EXPECT_EQ(wake(kStart + 2s), kStart + 5s);
    EXPECT_EQ(next(kStart + 5s - 1ms), 0);
    EXPECT_EQ(next(kStart + 5s), 1);
    EXPECT_EQ(wake(kStart + 5s), kStart + 5s);
    routes["entries"] = kStart + 9s;
    EXPECT_EQ(wake(kStart + 5s), kStart + 9s);
    EXPECT_EQ(schedule.drained(kStart + 5s), (std::vector<std::string>{"postback"}));
    schedule.remove(1);
    EXPECT_EQ(wake(kStart + 5s), std::nullopt);
    EXPECT_EQ(schedule.size(), 0u);
}

// A post delayed again leaves its earlier wait; one removed while it waits leaves the schedule.
TEST_F(OutboxScheduleTest, AWaitReplacesTheLastAndARemovedPostLeavesNoWait) {
    schedule.add(1, "entries");
    schedule.add(2, "entries");
    schedule.delay(1, kStart + 1s);
    schedule.delay(1, kStart + 3s);
    schedule.delay(2, kStart + 2s);
    EXPECT_EQ(wake(kStart), kStart + 2s);
    schedule.remove(2);
    EXPECT_EQ(wake(kStart), kStart + 3s);
    EXPECT_EQ(next(kStart + 2s), 0);
    EXPECT_EQ(next(kStart + 3s), 1);
    schedule.delay(7, kStart);  // unknown: nothing
    EXPECT_EQ(schedule.size(), 1u);
}

}  // namespace
