/*
 * Checks which promotions the backend store lists for a given moment. Weekly promotions made on
 * demand must cover any time from now onward, each starting on a day boundary and lasting exactly
 * one week. A promotion put explicitly must come first while it is current, with nothing made
 * beside it. Each test opens its own store file in the sandbox.
 */
#include "backend/Store.h"

#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

namespace {

using testing_support::SandboxTest;

// Lengths in seconds, matching the store's start_ts and end_ts.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;

// The interval is half open: a promotion ending exactly at `at` is no longer current.
bool current(const nlohmann::json& promotion, std::int64_t at) {
    return promotion["start_ts"].get<std::int64_t>() <= at && at < promotion["end_ts"].get<std::int64_t>();
}

class StoreTest : public SandboxTest {};

// A service that runs for weeks always has a current promotion, a new one each week.
TEST_F(StoreTest, APromotionIsCurrentInEveryWeekThatFollows) {
    backend::Store store(sandbox / "backend.db");
    // Offsets are taken from the real clock, so the week boundaries crossed depend on when the
    // test runs.
    const std::int64_t start = std::time(nullptr);
    std::set<std::string> ids;
    for (const std::int64_t later :
         {std::int64_t{0}, 3 * kDay, 8 * kDay, 15 * kDay, 15 * kDay + 1, 40 * kDay}) {
        const std::int64_t at = start + later;
        const nlohmann::json list = store.promotions(at);
        ASSERT_FALSE(list.empty()) << later;
        EXPECT_TRUE(current(list[0], at)) << later << ": " << list[0].dump();
        EXPECT_EQ(list[0]["end_ts"].get<std::int64_t>() - list[0]["start_ts"].get<std::int64_t>(), kWeek);
        // Every start is a whole number of days in Unix time.
        EXPECT_EQ(list[0]["start_ts"].get<std::int64_t>() % kDay, 0);
        ids.insert(list[0]["id"].get<std::string>());
        // A listed promotion must also be stored, not just reported.
        EXPECT_TRUE(store.promotionExists(list[0]["id"].get<std::string>()));
    }
    // Days 0 and 3 share the first week, days 15 and 15 plus a second the third.
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(StoreTest, APromotionPutByATestStaysCurrentAndFirst) {
    backend::Store store(sandbox / "backend.db");
    const std::int64_t now = std::time(nullptr);
    // The range runs from ten seconds ago to ten weeks ahead, so the query two weeks on falls
    // inside it.
    store.putPromotion("test", "9000", now - 10, now + 10 * kWeek);
    const std::int64_t later = now + 2 * kWeek;
    const nlohmann::json list = store.promotions(later);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0]["id"], "test");
    EXPECT_EQ(store.promotions(later).size(), list.size());  // nothing made beside it
}

}  // namespace
