#include "app/core/SqliteRepository.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

using namespace Poco::Data::Keywords;
using namespace store_testing;
using platform::log::Severity;

namespace {

class SweepstakesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        user = repo->registerUser("12345", "p1");
        sessionId = repo->createSession(user.ID);
    }

    // An entries row of the user created at the given local text.
    // Entries as wide as the file can hold, beyond what the program counts in.
    void entriesAt(std::uint32_t userId, const std::string& sweepstakeId, std::int64_t entries,
                   const std::string& createdAt) {
        const Poco::Int64 stored = entries;
        *raw << "INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt) VALUES (?, ?, ?, ?)",
            bind(sweepstakeId), bind(userId), bind(stored), bind(createdAt), now;
    }

    app::data::UserData user;
    std::uint32_t sessionId = 0;
};

TEST_F(SweepstakesTest, InvalidSweepstakesAreRefused) {
    const app::data::Sweepstake invalid[] = {
        {"s1", "100", 2000, 2000}, {"s1", "", 1000, 2000}, {"", "100", 1000, 2000}, {"s1", "100", 3000, 2000}};
    logs.clear();
    for (const auto& sweepstake : invalid) EXPECT_FALSE(repo->registerSweepstake(sweepstake));
    EXPECT_EQ(countRows(*raw, "Sweepstakes"), 0);
    EXPECT_EQ(logs.count(), 0u);
}

// Start and end are stored as UTC text and come back as the same Unix seconds, whatever the zone.
TEST_F(SweepstakesTest, TimesAreStoredAsUtcText) {
    ASSERT_TRUE(repo->registerSweepstake({"s1", "1000", 1700000000, 1700604800}));
    std::string start;
    std::string end;
    *raw << "SELECT StartDate, EndDate FROM Sweepstakes", into(start), into(end), now;
    EXPECT_EQ(start, "2023-11-14 22:13:20");
    EXPECT_EQ(end, "2023-11-21 22:13:20");
    const auto read = repo->getSweepstake("s1");
    EXPECT_EQ(read.id, "s1");
    EXPECT_EQ(read.title, "1000");
    EXPECT_EQ(read.start_ts, 1700000000);
    EXPECT_EQ(read.end_ts, 1700604800);
}

TEST_F(SweepstakesTest, RegisteringAgainReplacesTheRow) {
    repo->registerSweepstake({"s1", "1000", 1000, 2000});
    ASSERT_TRUE(repo->registerSweepstake({"s1", "2500", 3000, 4000}));
    EXPECT_EQ(countRows(*raw, "Sweepstakes"), 1);
    const auto read = repo->getSweepstake("s1");
    EXPECT_EQ(read.title, "2500");
    EXPECT_EQ(read.start_ts, 3000);
    EXPECT_EQ(read.end_ts, 4000);
}

TEST_F(SweepstakesTest, UnknownSweepstakeIsTheEmptyRecord) {
    logs.clear();
    for (const char* id : {"nope", ""}) {
        const auto read = repo->getSweepstake(id);
        EXPECT_EQ(read.id, "");
        EXPECT_EQ(read.title, "");
        EXPECT_EQ(read.start_ts, 0);
        EXPECT_EQ(read.end_ts, 0);
    }
    EXPECT_EQ(logs.count(), 0u);
}

TEST_F(SweepstakesTest, EntriesRowsOnlyForStoredSweepstakes) {
    EXPECT_EQ(repo->createEntries(user.ID, "nope"), 0u);
    EXPECT_EQ(repo->createEntries(user.ID, ""), 0u);
    repo->registerSweepstake({"s1", "1000", 1000, 2000});
    const auto first = repo->createEntries(user.ID, "s1");
    const auto second = repo->createEntries(user.ID, "s1");
    EXPECT_NE(first, 0u);
    EXPECT_GT(second, first);
    std::uint32_t entries = 9;
    std::string createdAt;
    const std::time_t before = std::time(nullptr);
    *raw << "SELECT DailyEntries, CreatedAt FROM Entries WHERE ID = ?", bind(second), into(entries), into(createdAt),
        now;
    EXPECT_EQ(entries, 0u);
    EXPECT_GE(createdAt, localText(before - 2));  // local time, not UTC
    EXPECT_LE(createdAt, localText(before + 1));
}

TEST_F(SweepstakesTest, EntriesAddUpAndRememberTheSession) {
    repo->registerSweepstake({"s1", "1000", 1000, 2000});
    const auto row = repo->createEntries(user.ID, "s1");
    logs.clear();
    EXPECT_EQ(repo->addEntries(0, 100, sessionId), 0u);
    EXPECT_EQ(repo->addEntries(99, 100, sessionId), 0u);
    EXPECT_EQ(logs.count(), 0u);
    EXPECT_EQ(repo->addEntries(row, 100, sessionId), 100u);
    exec("UPDATE Session SET StartedAt = '2026-01-01 10:00:00'");
    const auto later = repo->createSession(user.ID);
    EXPECT_EQ(repo->addEntries(row, 100, later), 200u);
    std::uint32_t stored = 0;
    *raw << "SELECT SessionId FROM Entries WHERE ID = ?", bind(row), into(stored), now;
    EXPECT_EQ(stored, later);
}

TEST_F(SweepstakesTest, EntriesNeedAnExistingSession) {
    repo->registerSweepstake({"s1", "1000", 1000, 2000});
    const auto row = repo->createEntries(user.ID, "s1");
    EXPECT_EQ(repo->addEntries(row, 100, 77), 0u);
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to add entries: Constraint violation"));
}

TEST_F(SweepstakesTest, CountsFollowLocalDays) {
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 0u);
    entriesAt(user.ID, "s1", 1, localText(localMidnight(0)));             // today 00:00:00
    entriesAt(user.ID, "s1", 10, localText(localMidnight(0, 3600)));      // today
    entriesAt(user.ID, "s1", 100, localText(localMidnight(0, -60)));      // yesterday 23:59
    entriesAt(user.ID, "s1", 1000, localText(localMidnight(-9)));         // nine days ago
    entriesAt(user.ID + 1, "s1", 50000, localText(localMidnight(0, 60)));  // someone else
    const auto counts = repo->getUserEntries(user.ID);
    EXPECT_EQ(counts.Today, 11u);
    EXPECT_EQ(counts.Yesterday, 100u);
    EXPECT_EQ(counts.Total, 1111u);
    // The week reaches back to the last Sunday before today, so yesterday is always in it.
    EXPECT_EQ(counts.ThisWeek, 111u);
}

// The counts are 32-bit: a stored row or a sum beyond that is refused and told, never cut to its
// low bits nor turned from negative into billions.
TEST_F(SweepstakesTest, CountsBeyondThirtyTwoBitsAreRefused) {
    constexpr std::int64_t kMax = 4294967295;
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, int>> rows;  // entries and the day, 0 today
        const char* totalUpdate;                         // run on EntriesTotal after the rows
        std::optional<app::data::UserEntries> read;      // nothing: refused
        const char* told = nullptr;
    };
    const std::vector<Case> cases = {
        {"the most of a row", {{kMax, 0}}, nullptr, app::data::UserEntries{kMax, 0, kMax, kMax}},
        {"the most as a sum", {{kMax - 5, 0}, {5, 0}}, nullptr, app::data::UserEntries{kMax, 0, kMax, kMax}},
        {"a row beyond", {{kMax + 1, 0}}, nullptr, std::nullopt, "Today out of range: 4294967296"},
        {"a sum beyond", {{kMax, -1}, {1, -1}}, nullptr, std::nullopt, "Yesterday out of range: 4294967296"},
        // Its low 32 bits are 7.
        {"a total beyond",
         {{1, -9}},
         "UPDATE EntriesTotal SET Total = 4294967303",
         std::nullopt,
         "Total out of range: 4294967303"},
        {"a negative total",
         {{1, -9}},
         "UPDATE EntriesTotal SET Total = -1",
         std::nullopt,
         "Total out of range: -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM Entries");
        for (const auto& [entries, day] : c.rows)
            entriesAt(user.ID, "s1", entries, localText(localMidnight(day, 60)));
        if (c.totalUpdate) exec(c.totalUpdate);
        logs.clear();
        const auto counts = repo->getUserEntries(user.ID);
        const auto expected = c.read.value_or(app::data::UserEntries{});
        EXPECT_EQ(counts.Today, expected.Today);
        EXPECT_EQ(counts.Yesterday, expected.Yesterday);
        EXPECT_EQ(counts.Total, expected.Total);
        if (c.read) {
            EXPECT_EQ(logs.count(), 0u);
            continue;
        }
        EXPECT_EQ(counts.ThisWeek, 0u);
        EXPECT_TRUE(logs.contains(Severity::error, std::string("Failed to get user entries: ") + c.told));
    }
}

// Entries added beyond 32 bits are refused, and the store's transaction takes the row back.
TEST_F(SweepstakesTest, AddingBeyondThirtyTwoBitsIsRefused) {
    repo->registerSweepstake({"s1", "1000", 1000, 2000});
    const auto row = repo->createEntries(user.ID, "s1");
    exec("UPDATE Entries SET DailyEntries = 4294967195 WHERE ID = " + std::to_string(row));
    EXPECT_EQ(repo->addEntries(row, 100, sessionId), 4294967295u);
    logs.clear();
    EXPECT_FALSE(repo->atomically([&] { return repo->addEntries(row, 1, sessionId) != 0; }));
    EXPECT_TRUE(
        logs.contains(Severity::error, "Failed to add entries: DailyEntries out of range: 4294967296"));
    Poco::Int64 stored = 0;
    *raw << "SELECT DailyEntries FROM Entries WHERE ID = ?", bind(row), into(stored), now;
    EXPECT_EQ(stored, 4294967295);
}

TEST_F(SweepstakesTest, WeekStartsOnTheLastSundayBeforeToday) {
    std::time_t nowTime = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&nowTime, &local);
    // Days back to the last Sunday before today: 7 on a Sunday, else the weekday number.
    const int toSunday = local.tm_wday == 0 ? 7 : local.tm_wday;
    entriesAt(user.ID, "s1", 1, localText(localMidnight(-toSunday, 60)));      // that Sunday: in
    entriesAt(user.ID, "s1", 10, localText(localMidnight(-toSunday - 1, 60)));  // the day before: out
    EXPECT_EQ(repo->getUserEntries(user.ID).ThisWeek, 1u);
}

TEST_F(SweepstakesTest, LatestTwoSweepstakesOfTheUser) {
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(repo->getUserSweepstakes(0), std::make_pair(std::string(), std::string()));
    repo->registerSweepstake({"a", "100", 1000, 2000});
    repo->registerSweepstake({"b", "100", 2000, 3000});
    repo->registerSweepstake({"c", "100", 3000, 4000});
    repo->createEntries(user.ID, "a");
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("a"), std::string()));
    repo->createEntries(user.ID, "c");
    repo->createEntries(user.ID, "c");
    repo->createEntries(user.ID, "b");
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("c"), std::string("b")));
}

TEST_F(SweepstakesTest, OwnWinDropsOut) {
    repo->registerSweepstake({"a", "100", 1000, 2000});
    repo->registerSweepstake({"b", "100", 2000, 3000});
    repo->createEntries(user.ID, "a");
    repo->createEntries(user.ID, "b");
    ASSERT_TRUE(repo->setUserWonSweepstake(user.ID, "a"));
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("b"), std::string()));
}

// With a second user in the table, the winner's own won sweepstake must still drop out, so the
// prize is not awarded again; and another user's win must not hide it from this user.
TEST_F(SweepstakesTest, WinsAreCountedPerUser) {
    const auto other = repo->registerUser("999", "p1");
    repo->registerSweepstake({"a", "100", 1000, 2000});
    repo->registerSweepstake({"b", "100", 2000, 3000});
    for (const auto id : {user.ID, other.ID}) {
        repo->createEntries(id, "a");
        repo->createEntries(id, "b");
    }
    ASSERT_TRUE(repo->setUserWonSweepstake(user.ID, "a"));
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("b"), std::string()));
    EXPECT_EQ(repo->getUserSweepstakes(other.ID), std::make_pair(std::string("b"), std::string("a")));
}

// Winning a then b must not bring a back as the previous sweepstake (it would be awarded again).
TEST_F(SweepstakesTest, EarlierWinsDoNotComeBack) {
    repo->registerSweepstake({"a", "100", 1000, 2000});
    repo->registerSweepstake({"b", "100", 2000, 3000});
    repo->registerSweepstake({"c", "100", 3000, 4000});
    for (const char* id : {"a", "b"}) repo->createEntries(user.ID, id);
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("b"), std::string("a")));
    ASSERT_TRUE(repo->setUserWonSweepstake(user.ID, "a"));
    repo->createEntries(user.ID, "c");
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("c"), std::string("b")));
    ASSERT_TRUE(repo->setUserWonSweepstake(user.ID, "b"));
    EXPECT_EQ(repo->getUserSweepstakes(user.ID), std::make_pair(std::string("c"), std::string()));
}

TEST_F(SweepstakesTest, WonSweepstakeMustBeStored) {
    EXPECT_FALSE(repo->setUserWonSweepstake(0, "a"));
    EXPECT_FALSE(repo->setUserWonSweepstake(user.ID, ""));
    repo->registerSweepstake({"a", "100", 1000, 2000});
    EXPECT_TRUE(repo->setUserWonSweepstake(user.ID, "a"));
    EXPECT_FALSE(repo->setUserWonSweepstake(user.ID, "nope"));
    std::string won;
    *raw << "SELECT WonSweepstakeId FROM Users WHERE ID = ?", bind(user.ID), into(won), now;
    EXPECT_EQ(won, "a");
    EXPECT_TRUE(repo->setUserWonSweepstake(user.ID, "a"));
    EXPECT_FALSE(repo->setUserWonSweepstake(99, "a"));
}

// Held rows are read folded, per user: the latest row and its session, the time of all of them,
// bounded by the time of the user's sessions (the rest refused and logged). Removing them up to
// the row read leaves later rows and other users' rows.
TEST_F(SweepstakesTest, HeldRowsAreReadFoldedBoundedAndRemovedUpToTheRowRead) {
    const auto other = repo->registerUser("777", "p1");
    exec("UPDATE Session SET StartedAt = '2026-01-01 10:00:00', ActiveTime = 3000");
    const auto later = repo->createSession(user.ID);
    const auto theirs = repo->createSession(other.ID);
    exec("UPDATE Session SET ActiveTime = 600 WHERE ID = " + std::to_string(theirs));
    EXPECT_FALSE(repo->getHeldEntries(user.ID).has_value());
    ASSERT_TRUE(repo->holdEntries(user.ID, sessionId, 600, 6));
    ASSERT_TRUE(repo->holdEntries(other.ID, theirs, 600, 6));
    ASSERT_TRUE(repo->holdEntries(user.ID, later, 1200, 6));

    logs.clear();
    const auto held = repo->getHeldEntries(user.ID);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->SessionId, later);
    EXPECT_EQ(held->Seconds, 1800);
    EXPECT_EQ(logs.count(), 0u);
    // A tick held after the read stays for the next credit.
    ASSERT_TRUE(repo->holdEntries(user.ID, later, 600, 6));
    EXPECT_TRUE(repo->removeHeldEntries(user.ID, held->ID));
    EXPECT_FALSE(repo->removeHeldEntries(user.ID, held->ID));
    const auto next = repo->getHeldEntries(user.ID);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->Seconds, 600);
    EXPECT_EQ(repo->getHeldEntries(other.ID)->Seconds, 600);
    EXPECT_TRUE(repo->removeHeldEntries(user.ID, next->ID));

    // Beyond the sessions' 3000 s, and far beyond what a sum of integers holds.
    exec("INSERT INTO HeldEntries (UserId, SessionId, Seconds, EarnedAt) VALUES (" + std::to_string(user.ID) +
         ", " + std::to_string(later) + ", 9223372036854775807, '2026-01-01 10:00:00'), (" +
         std::to_string(user.ID) + ", " + std::to_string(later) +
         ", 9223372036854775807, '2026-01-01 10:00:00')");
    const auto bounded = repo->getHeldEntries(user.ID);
    ASSERT_TRUE(bounded.has_value());
    EXPECT_EQ(bounded->Seconds, 3000);
    EXPECT_TRUE(
        logs.contains(Severity::error, "s of held time beyond the active time of the user's sessions"));
    EXPECT_EQ(countRows(*raw, "HeldEntries"), 3);
}

}  // namespace
