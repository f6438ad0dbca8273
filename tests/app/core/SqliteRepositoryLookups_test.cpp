// The store's lookup indexes and the queries that use them: the same answers as the plain texts
// they replaced, on a history with several users, wins and sessions without entries.
#include "app/core/SchemaMigrations.h"
#include "app/core/SqliteRepository.h"

#include "SchemaFixture.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

using namespace Poco::Data::Keywords;
using namespace store_testing;

namespace {

// Listed in name order to match the ORDER BY in indexesOf. The "sql IS NOT NULL" filter there
// leaves out SQLite's automatic indexes for UNIQUE and PRIMARY KEY constraints, so only indexes
// created by name are compared.
const std::vector<std::string> kIndexes = {"EntriesBySession", "EntriesBySweepstakeAndUser",
                                           "EntriesByUserAndTime", "OutboxState", "SweepstakesByEnd"};

// Opens a connection of its own on the file, so it sees what is written on disk rather than what
// the store's connection has cached.
std::vector<std::string> indexesOf(const std::filesystem::path& path) {
    SqliteFile file(path);
    return file.column(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
}

class LookupsTest : public StoreTest {};

TEST_F(LookupsTest, EveryOpenedFileHasTheIndexes) {
    EXPECT_EQ(indexesOf(path), kIndexes);
    // For each schema version from 0 to the latest, a file is built at that version, filled with
    // data and closed. Opening it must then leave it at the latest version with every index
    // present.
    for (int version = 0; version <= app::kLatestSchemaVersion; ++version) {
        const auto older = sandbox / ("older-" + std::to_string(version) + ".db");
        {
            // The inner scope closes this connection before the repository opens the same file.
            SqliteFile file(older);
            buildSchema(file, version);
            fillStory(file, version);
        }
        // Constructing the repository migrates the older file; the two checks below confirm both
        // the indexes and the version it reached.
        app::SqliteRepository opened(older.wstring(), kAppVersion, "0.0.0");
        EXPECT_EQ(indexesOf(older), kIndexes) << version;
        EXPECT_EQ(opened.getDBVersion(), app::kLatestSchemaVersion) << version;
    }
}

// Indexes take no schema version and are made again where a file lacks one.
TEST_F(LookupsTest, AMissingIndexIsMadeAgainWithoutAVersion) {
    // The store is closed before the index is dropped, so the reopen below finds a file at the
    // latest version that is still missing one index.
    repo.reset();
    exec("DROP INDEX EntriesByUserAndTime");
    repo = std::make_unique<app::SqliteRepository>(path.wstring(), kAppVersion, kAppVersion);
    EXPECT_EQ(indexesOf(path), kIndexes);
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
}

// Opening a current file writes nothing to it.
TEST_F(LookupsTest, OpeningACurrentFileLeavesItsBytesAlone) {
    repo->registerUser("12345", "p1");
    // Both the store and the raw connection are closed, so neither holds the file open while its
    // bytes are read and compared.
    repo.reset();
    raw.reset();
    const std::string before = testing_support::readFile(path);
    app::SqliteRepository opened(path.wstring(), kAppVersion, kAppVersion);
    EXPECT_EQ(testing_support::readFile(path), before);
}

// A history where the answers are easy to get wrong: two signed-in users and one signed out, wins,
// sessions without entries and entries without a session.
class ReworkedQueriesTest : public StoreTest {
  protected:
    // Users 1 and 2 are signed in (Status 1) and user 3 is not; users 1 and 3 have wins. Session 6
    // belongs to user 99, who has no Users row. Some entries have no session, and user 3's entry
    // on s5 points at user 99's session.
    void SetUp() override {
        StoreTest::SetUp();
        exec(
            "INSERT INTO Users (ID, UserName, PartnerId, Points, WonSweepstakeId, Status) VALUES "
            "(1, 'a', 'p1', 1.0, 's2', 1), (2, 'b', 'p2', 2.0, '', 1), (3, 'c', 'p1', 3.0, 's4', 0)");
        // The dates are built from the single digit s, so sweepstake sN runs from 2026-0N-01 to
        // 2026-0N-08; this works only for s up to 9.
        for (int s = 1; s <= 6; ++s) {
            exec("INSERT INTO Sweepstakes VALUES ('s" + std::to_string(s) + "', '2026-0" + std::to_string(s) +
                 "-01 00:00:00', '2026-0" + std::to_string(s) + "-08 00:00:00', '100')");
        }
        exec(
            "INSERT INTO Session (ID, StartedAt, ActiveTime, UserId, Points) VALUES "
            "(1, '2026-01-01 10:00:00', 600, 1, 1.0), (2, '2026-02-01 10:00:00', 1200, 2, 0.5), "
            "(3, '2026-03-01 10:00:00', 30, 1, 0.0), (4, '2026-04-01 10:00:00', 60, 3, 0.0), "
            "(5, '2026-05-01 10:00:00', 90, 2, 0.0), (6, '2026-06-01 10:00:00', 0, 99, 0.0)");
        exec(
            "INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt, SessionId) VALUES "
            "('s1', 1, 100, '2026-01-01 10:00:00', 1), ('s1', 1, 50, '2026-01-01 11:00:00', 1), "
            "('s2', 2, 10, '2026-02-01 10:00:00', 2), ('s3', 1, 5, '2026-03-01 10:00:00', 3), "
            "('s4', 3, 7, '2026-04-01 10:00:00', 4), ('s5', 2, 0, '2026-05-01 10:00:00', NULL), "
            "('s6', 1, 20, '2026-06-01 10:00:00', NULL), ('s2', 1, 1, '2026-02-02 10:00:00', NULL), "
            "('s5', 3, 3, '2026-05-02 10:00:00', 6)");
    }

    // The session rows as the texts before the rework selected them.
    std::vector<std::string> sessionsBefore(const std::string& filter) {
        // The old text: sessions inner-joined to Users, so sessions of missing users drop out, and
        // filter is spliced into that inner select. Each session's entries are summed and
        // left-joined, with coalesce giving 0 to a session that has none.
        SqliteFile file(path);
        return file.column(
            "SELECT Sessions.ID || '|' || Sessions.StartedAt || '|' || Sessions.ActiveTime || '|' || "
            "Sessions.UserName || '|' || Sessions.Archived || '|' || Sessions.Points || '|' || "
            "Sessions.PartnerId "
            "|| '|' || coalesce(SessionEntries.TotalEntries, 0) FROM (SELECT Session.*, Users.UserName, "
            "Users.PartnerId FROM Session INNER JOIN Users ON Users.ID = Session.UserId " +
            filter +
            ") as Sessions LEFT JOIN (SELECT  Entries.SessionId, sum(Entries.DailyEntries) as TotalEntries "
            "FROM "
            "Entries GROUP BY Entries.SessionId) as SessionEntries ON Sessions.ID = SessionEntries.SessionId "
            "ORDER BY Sessions.ID");
    }

    static std::string text(const app::data::Session& s) {
        char points[32];
        // "%.1f" matches SQLite's text for the stored reals, for example 1.0 as "1.0" and 0.5 as
        // "0.5".
        std::snprintf(points, sizeof points, "%.1f", s.Points);
        return std::to_string(s.ID) + "|" + s.StartedAt + "|" + std::to_string(s.ActiveTime) + "|" +
               s.UserName + "|" + (s.Archived ? "1" : "0") + "|" + points + "|" + s.PartnerId + "|" +
               std::to_string(s.TotalEntries);
    }
};

TEST_F(ReworkedQueriesTest, SessionsAsBefore) {
    // User 3 is signed out and user 99 does not exist, so the old text gives no row for either,
    // and the new call must return ID 0. User 1's latest session is 3, whose single entry gives a
    // total of 5.
    for (const std::uint32_t user : {1u, 2u, 3u, 99u}) {
        const auto before = sessionsBefore("WHERE Session.UserId = " + std::to_string(user) +
                                           " AND Status = 1 ORDER BY Session.ID DESC LIMIT 1");
        const auto session = repo->getLastUserSession(user);
        EXPECT_EQ(session.ID == 0 ? std::vector<std::string>{} : std::vector<std::string>{text(session)},
                  before)
            << "user " << user;
    }
    std::vector<std::string> all;
    for (const auto& s : repo->selectSessions(0)) all.push_back(text(s));
    // The old text orders by numeric ID, while this list is sorted as text; the two orders agree
    // only while every ID is a single digit.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, sessionsBefore("WHERE startedAt >= datetime(0, 'unixepoch', 'localtime')"));
    EXPECT_EQ(all.size(), 5u);  // the session of a user that does not exist is left out
}

TEST_F(ReworkedQueriesTest, UserSweepstakesAsBefore) {
    for (const std::uint32_t user : {1u, 2u, 3u, 99u}) {
        SqliteFile file(path);
        // For user 1, s2 is won and dropped. s1 ends on 01-08, before s2's end on 02-08, so it
        // drops too, leaving s6 and s3 by end date. User 2's empty win matches no row, so coalesce
        // gives '' and every end date passes.
        const auto before = file.column(
            "SELECT DISTINCT SweepstakeId FROM Entries INNER JOIN Sweepstakes ON Sweepstakes.ID = "
            "Entries.SweepstakeId INNER JOIN Users ON Users.ID = Entries.UserId AND Users.WonSweepstakeId != "
            "Entries.SweepstakeId AND Sweepstakes.EndDate >= coalesce((SELECT Won.EndDate FROM Sweepstakes "
            "AS Won "
            "WHERE Won.ID = Users.WonSweepstakeId), '') WHERE Entries.UserId = " +
            std::to_string(user) + " ORDER BY Sweepstakes.EndDate DESC LIMIT 2;");
        const auto [first, second] = repo->getUserSweepstakes(user);
        std::vector<std::string> now;
        // The call fills a missing sweepstake with an empty string; only non-empty ids are kept,
        // so the result can be compared with the old text's rows.
        if (!first.empty()) now.push_back(first);
        if (!second.empty()) now.push_back(second);
        EXPECT_EQ(now, before) << "user " << user;
    }
    EXPECT_EQ(repo->getUserSweepstakes(1), std::make_pair(std::string("s6"), std::string("s3")));
}

// The total of every entries row, as the sum over the rows said it, through every kind of change.
TEST_F(ReworkedQueriesTest, EntriesTotalAsTheSumOfTheRows) {
    const auto expectTotals = [this](const char* after) {
        for (const std::uint32_t user : {1u, 2u, 3u, 99u}) {
            SqliteFile file(path);
            // sum() over integer rows prints as integer text, so it compares directly with
            // to_string of Total.
            const auto sum = file.column("SELECT coalesce(sum(DailyEntries), 0) FROM Entries WHERE UserId = " +
                                         std::to_string(user));
            EXPECT_EQ(std::to_string(repo->getUserEntries(user).Total), sum.at(0)) << "user " << user << after;
        }
    };
    expectTotals(" as migrated");
    // User 2 has session 5, which is passed as the session of the added entries.
    const std::uint32_t row = repo->createEntries(2, "s6");
    ASSERT_NE(row, 0u);
    EXPECT_EQ(repo->addEntries(row, 40, 5), 40u);
    expectTotals(" after new entries");
    EXPECT_FALSE(repo->atomically([&] {
        // Inside the transaction the running total reaches 40 + 1000 = 1040. Returning false rolls
        // it back, and the store must then report 40 again.
        EXPECT_EQ(repo->addEntries(row, 1000, 5), 1040u);
        return false;  // rolled back
    }));
    expectTotals(" after a transaction rolled back");
    // These statements bypass the repository, so its totals must follow rows changed directly in
    // the file. The inserted row belongs to user 99, who has no Users row.
    exec("UPDATE Entries SET UserId = 3 WHERE UserId = 1 AND SweepstakeId = 's1'");
    exec("DELETE FROM Entries WHERE SweepstakeId = 's4'");
    exec("INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt) VALUES ('s6', 99, 9, "
         "'2026-06-02 10:00:00')");
    expectTotals(" after rows moved, deleted and added by hand");
    // User 1 had 100 + 50 + 5 + 20 + 1 = 176; moving the two s1 rows (150) to user 3 leaves 26.
    EXPECT_EQ(repo->getUserEntries(1).Total, 26u);
}

// Counts the instructions SQLite runs on the connections opened while it is installed: a measure
// of a query's work that a loaded machine does not change.
class StepCounter {
  public:
    // An auto extension runs install on every connection opened after this point, so only
    // connections opened later are counted.
    StepCounter() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    ~StepCounter() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    StepCounter(const StepCounter&) = delete;
    StepCounter& operator=(const StepCounter&) = delete;

    // One count shared by every connection; callers read the difference across a call rather than
    // the absolute value.
    static long steps;

  private:
    static int install(sqlite3* db, char**, const sqlite3_api_routines*) {
        // A period of 1 asks SQLite to call count after every virtual-machine instruction. count
        // returns 0 so the statement keeps running; a nonzero return would interrupt it.
        sqlite3_progress_handler(db, 1, &count, nullptr);
        return SQLITE_OK;
    }
    static int count(void*) {
        ++steps;
        return 0;
    }
};
long StepCounter::steps = 0;

// The entries summary of one user who ran the program every day: what it costs with ten years of
// rows is what it costs with one (the days' sums read the days' rows, the total one row).
TEST_F(LookupsTest, EntriesSummaryCostsTheSameWithTenYearsOfHistory) {
    const auto user = repo->registerUser("1000001", "p1");
    exec("INSERT INTO Sweepstakes VALUES ('sw', '2026-01-01 00:00:00', '2036-01-01 00:00:00', '100')");
    // The recursive CTE yields n from `from` to `to` inclusive and inserts one row of 3600 entries
    // dated n days before the local now.
    const auto addDays = [this, &user](int from, int to) {
        exec("WITH RECURSIVE d(n) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT n + 1 FROM d WHERE n < " +
             std::to_string(to) +
             ") INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt) SELECT 'sw', " +
             std::to_string(user.ID) + ", 3600, datetime('now', 'localtime', '-' || n || ' days') FROM d");
    };
    // The store is closed and reopened after the counter exists, so the new connection gets the
    // progress handler.
    repo.reset();
    StepCounter counter;
    repo = std::make_unique<app::SqliteRepository>(path.wstring(), kAppVersion, kAppVersion);
    const auto stepsOfSummary = [&] {
        const long before = StepCounter::steps;
        const auto counts = repo->getUserEntries(user.ID);
        // The row for n = 0 is dated today, so this week's count cannot be zero; the check
        // confirms the summary really read the rows.
        EXPECT_NE(counts.ThisWeek, 0u);
        return StepCounter::steps - before;
    };
    // Days 0 to 364 give 365 rows, a total of 365 × 3600. Days 365 to 3649 then bring the count to
    // 3650 rows.
    addDays(0, 364);
    const long oneYear = stepsOfSummary();
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 365u * 3600u);
    addDays(365, 3649);
    const long tenYears = stepsOfSummary();
    EXPECT_EQ(repo->getUserEntries(user.ID).Total, 3650u * 3600u);
    EXPECT_GT(oneYear, 0);
    // If one year took 1000 steps, ten years may take at most 1500. A summary that scanned every
    // row would grow about tenfold going from 365 to 3650 rows.
    EXPECT_LE(tenYears, oneYear * 3 / 2) << "one year: " << oneYear << " steps, ten years: " << tenYears;
}

}  // namespace
