/*
 * Checks how SqliteRepository behaves when its store fails. One group covers a store whose tables
 * are gone or whose file is overwritten, where every operation answers a neutral value and logs.
 * Another covers atomically, whose transactions keep or undo work and nest. A third covers opening
 * where a folder or a FIFO stands at the store's path. The last covers another program's lock,
 * where the open and later calls each wait at most a bounded time. The table-driven test pairs
 * each call with the neutral value it must answer and the error prefix it must log, then checks
 * both records in the log capture.
 */
#include "app/core/SqliteRepository.h"

#include "StoreFixture.h"
#include "StoreLock.h"
#include "app/core/SchemaMigrations.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace store_testing;
using platform::log::Severity;
using std::chrono::seconds;

namespace {

// Every operation on a store whose tables are gone: the neutral result, the debug record with the
// database's own text and the operation's error record under its qualified name.
struct FailingOperation {
    // The name of the function under which the records must be logged. Several entries share one
    // name, and it need not be the method the lambda calls.
    const char* name;
    // Calls one operation on the broken store and answers whether its result is the neutral one.
    std::function<bool(app::SqliteRepository&)> neutral;
    // The start of the error record. Some entries expect the database's short text alone, with no
    // operation prefix.
    const char* message;
};

class BrokenStoreTest : public StoreTest {};

TEST_F(BrokenStoreTest, EveryOperationAnswersItsNeutralResult) {
    using Id = app::data::PowerUpRecord::Id;
    // All three Ids are present, so updatePowerUps gets past its own check for a complete map and
    // actually reaches the missing tables.
    app::data::PowerUpsInfo powerUps{{Id::OneDay, {}}, {Id::ThreeDays, {}}, {Id::SevenDays, {}}};
    const FailingOperation operations[] = {
        {"createSession", [](auto& r) { return r.createSession(1) == 0u; }, "Failed to create session: "},
        {"holdEntries", [](auto& r) { return !r.holdEntries(1, 2, 600, 6); }, "Failed to hold entries: "},
        {"getHeldEntries", [](auto& r) { return !r.getHeldEntries(1).has_value(); },
         "Failed to read held entries: "},
        {"removeHeldEntries", [](auto& r) { return !r.removeHeldEntries(1, 1); },
         "Failed to credit held entries: "},
        {"addSessionActiveTime",
         [](auto& r) { return r.addSessionActiveTime(5, seconds{600}) == seconds{0}; },
         "Failed to add session 5 active time: "},
        {"addSessionPoints", [](auto& r) { return r.addSessionPoints(6, 1.0) == 0.0; },
         "Failed to add session 6 points: "},
        {"getLastUserSession", [](auto& r) { return r.getLastUserSession(7).ID == 0; },
         "Failed to get user 7 last session: "},
        {"selectSessions", [](auto& r) { return r.selectSessions(0).empty(); },
         "Unable to select sessions: "},
        {"getSessionsCount", [](auto& r) { return r.getSessionsCount() == 0u; },
         "Failed to get sessions count: "},
        {"registerUser",
         [](auto& r) {
             const auto user = r.registerUser("1", "p1");
             return user.ID == 0u && user.Status == 1u && user.UserName.empty();
         },
         "Failed to register user: "},
        {"getUser", [](auto& r) { return r.getUser("1", "p1").ID == 0u; }, "Failed to get user: "},
        {"getUsers", [](auto& r) { return r.getUsers().empty(); }, "Invalid SQL statement"},
        {"updateUserSession", [](auto& r) { return !r.updateUserSession(1, 1); },
         "Failed to update user session: "},
        {"getLastActiveUser",
         [](auto& r) {
             const auto user = r.getLastActiveUser();
             return user.ID == 0u && user.Status == 1u;
         },
         "Failed to get last active user: "},
        {"getUsersCount", [](auto& r) { return r.getUsersCount() == 0u; }, "Failed to get users count: "},
        {"getTotalActiveTimePerDayForLast7Days",
         [](auto& r) { return r.getTotalActiveTimePerDayForLast7Days(1).empty(); }, "Invalid SQL statement"},
        {"fetchPowerUps", [](auto& r) { return r.fetchPowerUps(1).empty(); }, "Invalid SQL statement"},
        {"updatePowerUps", [&](auto& r) { return !r.updatePowerUps(powerUps); }, "Invalid SQL statement"},
        {"updateUser",
         [](auto& r) {
             // The fields are ID 1, points 0.0, name "1", partner "p1" and status 1.
             return !r.updateUser({1, 0.0, "1", "p1", 1});
         },
         "Failed to update user session: "},
        {"getPartner", [](auto& r) { return r.getPartner("p1").Title.empty(); }, "Invalid SQL statement"},
        {"getAllPartners", [](auto& r) { return r.getAllPartners(true, true).empty(); }, "Invalid SQL statement"},
        {"insertPartners", [](auto& r) { return !r.insertPartners({makePartner("p1", "Quintar")}); },
         "Invalid SQL statement"},
        {"registerSweepstake",
         [](auto& r) {
             return !r.registerSweepstake({"s", "1", 1, 2});
         },
         "Failed to create sweepstake: "},
        {"getSweepstake", [](auto& r) { return r.getSweepstake("s").id.empty(); }, "Invalid SQL statement"},
        {"createEntries", [](auto& r) { return r.createEntries(1, "s") == 0u; },
         "Failed to create entries: "},
        {"addEntries", [](auto& r) { return r.addEntries(1, 100, 1) == 0u; }, "Failed to add entries: "},
        {"getUserEntries",
         [](auto& r) {
             const auto counts = r.getUserEntries(1);
             return counts.Today + counts.Yesterday + counts.ThisWeek + counts.Total == 0u;
         },
         "Failed to get user entries: "},
        {"getUserSweepstakes", [](auto& r) { return r.getUserSweepstakes(1).first.empty(); },
         "Failed to get user sweepstakes: "},
        {"setUserWonSweepstake", [](auto& r) { return !r.setUserWonSweepstake(1, "s"); },
         "Failed to set active sweepstake: "},
        {"addClaimedOffer",
         [](auto& r) {
             // A failed store is told apart from the other add results by AddResult::Failed.
             return r.addClaimedOffer({"o", 1.0, 1}) == app::IOffersDataStore::AddResult::Failed;
         },
         "Failed to add claimed offer: "},
        {"requestOffers", [](auto& r) { return r.getAllClaimedOffers().empty(); }, "Failed to get offers: "},
        {"requestOffers", [](auto& r) { return r.getDanglingClaimedOffers().empty(); },
         "Failed to get offers: "},
        {"assignDanglingClaimedOffer", [](auto& r) { return !r.assignDanglingClaimedOffer(1, "o"); },
         "Failed to assing user ID for a dangling offer: "},
        {"assignDanglingClaimedOffers",
         [](auto& r) {
             // This call answers nothing, so only its log records are checked.
             r.assignDanglingClaimedOffers(1);
             return true;
         },
         "Failed to assing user ID for a dangling offer: "},
    };
    // Broken only after the list is built, since building it calls nothing on the repository.
    breakStore();
    for (const auto& operation : operations) {
        logs.clear();
        EXPECT_TRUE(operation.neutral(*repo)) << operation.name;
        // Log entries record the function with its namespace and class, so the name is qualified
        // before it is compared.
        const std::string function = std::string("app::SqliteRepository::") + operation.name;
        bool error = false;
        bool debug = false;
        // Only records from this operation's function count. The error and debug records may come
        // in either order among them.
        for (const auto& entry : logs.entries()) {
            if (entry.function != function) continue;
            if (entry.severity == Severity::error && entry.message.starts_with(operation.message)) error = true;
            // The debug record carries SQLite's own text, here the missing-table message.
            if (entry.severity == Severity::debug && entry.message.find("no such table") != std::string::npos) {
                debug = true;
            }
        }
        EXPECT_TRUE(error) << operation.name;
        EXPECT_TRUE(debug) << operation.name;
    }
}

TEST_F(BrokenStoreTest, ErrorRecordCarriesTheShortName) {
    breakStore();
    repo->createSession(1);
    // The error record gives the short "Invalid SQL statement" text after its prefix. The longer
    // database message is left to the debug record.
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to create session: Invalid SQL statement"));
}

// A file that is no longer a database: operations still answer instead of raising.
TEST_F(BrokenStoreTest, CorruptFileGivesNeutralResults) {
    // Closes the fixture's direct connection before the file is overwritten.
    raw.reset();
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        // 4096 copies of one byte overwrite the start of the file, header included, so it is no
        // longer a database.
        const std::string garbage(4096, '\x5a');
        std::fwrite(garbage.data(), 1, garbage.size(), file);
        std::fclose(file);
    }
    EXPECT_EQ(repo->createSession(1), 0u);
    EXPECT_EQ(repo->getUser("1", "p1").ID, 0u);
    // Version -1 is the neutral answer when the version cannot be read.
    EXPECT_EQ(repo->getDBVersion(), -1);
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to create session: "));
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to get db version: "));
}

TEST_F(BrokenStoreTest, NoLogsForAHealthyStore) {
    logs.clear();
    // A normal run through registration, a session, the user list and the offers leaves no record
    // at any level.
    const auto user = repo->registerUser("12345", "p1");
    repo->createSession(user.ID);
    repo->getUsers();
    repo->getAllClaimedOffers();
    EXPECT_EQ(logs.count(), 0u);
}

class TransactionTest : public StoreTest {
  protected:
    // Counts session rows through the direct connection, independently of the repository.
    std::int64_t sessions() { return countRows(*raw, "Session"); }
};

TEST_F(TransactionTest, KeptOnlyWhenTheBodyAnswersTrue) {
    // A body answering true keeps its work.
    EXPECT_TRUE(repo->atomically([&] { return repo->createSession(1) != 0; }));
    EXPECT_EQ(sessions(), 1);
    // A body answering false has everything it did undone, so the count stays 1.
    EXPECT_FALSE(repo->atomically([&] {
        exec("UPDATE Session SET StartedAt = datetime(StartedAt, '-1 hour')");
        return repo->createSession(1) != 0 && false;
    }));
    EXPECT_EQ(sessions(), 1);
    // Whatever the outcome, no transaction is left open afterwards.
    EXPECT_FALSE(repo->inTransaction());
}

TEST_F(TransactionTest, NestedWorkGoesWithTheOuterTransaction) {
    // The inner one is kept, the outer one refused: neither stays.
    EXPECT_FALSE(repo->atomically([&] {
        // Inside the body, the repository reports an open transaction.
        EXPECT_TRUE(repo->inTransaction());
        return repo->atomically([&] { return repo->createSession(1) != 0; }) && false;
    }));
    EXPECT_EQ(sessions(), 0);
    // The inner one refused, the outer one kept: only the outer work stays.
    EXPECT_TRUE(repo->atomically([&] {
        // The refused inner block undoes only its own registration and lets the outer work
        // continue.
        const bool inner = repo->atomically([&] { return repo->registerUser("1", "p1").ID != 0 && false; });
        return !inner && repo->createSession(1) != 0;
    }));
    // The outer session stays, while the inner registration does not.
    EXPECT_EQ(sessions(), 1);
    EXPECT_EQ(countRows(*raw, "Users"), 0);
    EXPECT_FALSE(repo->inTransaction());
}

TEST_F(TransactionTest, AnEscapingExceptionRollsBackAndIsLogged) {
    logs.clear();
    // The throw is caught inside atomically, which answers false instead of passing it on.
    EXPECT_FALSE(repo->atomically([&]() -> bool {
        repo->createSession(1);
        throw std::runtime_error("boom");
    }));
    EXPECT_EQ(sessions(), 0);
    // The log record gives the exception's own text after "Failed to store: ".
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to store: boom"));
    // A new transaction right after works, so the failed one left no open state behind.
    EXPECT_TRUE(repo->atomically([&] { return repo->createSession(1) != 0; }));
}

}  // namespace

namespace {

// A folder or a FIFO under the store's name fails the open at once, saying what stands there, and is
// left as it is; the connector would retry it for a minute first.
class StoreOpenTest : public testing_support::SandboxTest {};

// Each case has its path, the message text the error must contain and the error code it must
// carry.
TEST_F(StoreOpenTest, AFolderOrAFifoUnderTheStoresNameFailsAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* what;
        std::errc code;
    };
    const Case cases[] = {
        {"folder", [](const auto& path) { std::filesystem::create_directories(path); },
         "The database is a folder, not a regular file", std::errc::is_a_directory},
        {"FIFO", [](const auto& path) { testing_support::makeFifo(path); },
         "The database is a FIFO, not a regular file", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder in the sandbox.
        const auto path = sandbox / c.name / "data.db";
        c.make(path);
        // Opened on another thread so that a hanging open is caught by the bounded wait instead of
        // stopping the test.
        auto opened = std::async(std::launch::async, [&] {
            try {
                app::SqliteRepository repository(path.wstring(), "0.17.0", "0.17.0");
                // The constructor must throw, so reaching this line fails the case.
                ADD_FAILURE() << "opened";
            } catch (const std::filesystem::filesystem_error& e) {
                EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
                EXPECT_EQ(e.code(), std::make_error_code(c.code));
                EXPECT_EQ(e.path1(), path);
            }
        });
        // Bounded far below the connector's minute of retries.
        EXPECT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // Waits for the thread and passes on anything other than the expected exception.
        opened.get();
        // symlink_status reads what stands at the path itself, which must still be the folder or
        // FIFO that was put there.
        const auto status = std::filesystem::symlink_status(path);
        EXPECT_EQ(status.type(), c.name == std::string("folder") ? std::filesystem::file_type::directory
                                                                 : std::filesystem::file_type::fifo);
        // No journal file appears beside it, so the open wrote nothing.
        EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
    }
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Elapsed wall time in seconds, from a steady clock so that clock changes do not skew the bounds.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another program holding the store locked: the open waits for the lock at most its bound and then
// fails as SQLite's locked database (code 5), which the start reports as a database it cannot open;
// a lock that goes within the bound lets the open go on.
class LockedStoreTest : public testing_support::SandboxTest,
                        public ::testing::WithParamInterface<LockKind> {
  protected:
    // Creates the store and writes partner p1, then closes it as `made` leaves scope, before any
    // test takes its lock.
    void SetUp() override {
        path = sandbox / "data.db";
        app::SqliteRepository made(path.wstring(), kAppVersion, "");
        made.insertPartners({makePartner("p1", "Quintar", 1.0, true)});
    }

    std::filesystem::path path;
    testing_support::LogCapture logs;
};

TEST_P(LockedStoreTest, TheOpenWaitsAtMostItsBoundAndFailsAsLocked) {
    // The lock is held for the whole test, so the open can never get through.
    StoreLock lock(path, GetParam());
    const auto start = std::chrono::steady_clock::now();
    try {
        // The bound passed here is the one the warning reports as 300 ms.
        app::SqliteRepository repository(path.wstring(), kAppVersion, kAppVersion, kLockWait);
        ADD_FAILURE() << "opened";
    } catch (const Poco::Exception& e) {
        // SQLITE_BUSY is SQLite's locked-database code.
        EXPECT_EQ(e.code(), SQLITE_BUSY) << e.displayText();
        EXPECT_NE(e.displayText().find("database is locked"), std::string::npos) << e.displayText();
    }
    const double waited = secondsSince(start);
    // At least the 0.3 seconds of the bound.
    EXPECT_GE(waited, 0.3);
    // Far below the connector's own minute; a loaded machine may be slow to take the files.
    EXPECT_LT(waited, 5.0);
    EXPECT_TRUE(logs.contains(Severity::warning,
                              "The database is locked by another connection; waiting up to 300 ms for it"));
}

TEST_P(LockedStoreTest, ALockThatGoesWithinTheBoundLetsTheOpenGoOn) {
    StoreLock lock(path, GetParam());
    // Given back once the open has said that it waits for it.
    auto released = std::async(std::launch::async, [&] {
        for (int i = 0; i < 2000 && !logs.contains("waiting up to"); ++i)
            std::this_thread::sleep_for(5ms);
        lock.release();
    });
    const auto start = std::chrono::steady_clock::now();
    // Opened without a bound, it waits by default, which the log reports as 3000 ms.
    app::SqliteRepository repository(path.wstring(), kAppVersion, kAppVersion);
    released.get();
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_TRUE(logs.contains("waiting up to 3000 ms"));
    // After the wait the open completes as usual and the schema is at its latest version.
    EXPECT_EQ(repository.getDBVersion(), app::kLatestSchemaVersion);
    EXPECT_NE(repository.createSession(repository.registerUser("1234", "p1").ID), 0u);
}

// In the run, an operation that meets the lock answers its neutral result after the bound; the ones
// that follow while the lock stays give up at once, so a call's statements do not each wait; once
// it goes, the store works as before.
TEST_P(LockedStoreTest, InTheRunEachCallWaitsAtMostTheBound) {
    // Opened and used before the lock exists, so only the later calls meet it.
    app::SqliteRepository repository(path.wstring(), kAppVersion, kAppVersion, kLockWait);
    const auto user = repository.registerUser("1234", "p1");
    const std::uint32_t session = repository.createSession(user.ID);
    ASSERT_NE(session, 0u);
    {
        StoreLock lock(path, GetParam());
        auto start = std::chrono::steady_clock::now();
        // The first call meets the lock, waits its bound and then answers zero.
        EXPECT_EQ(repository.addSessionActiveTime(session, 600s), 0s);
        EXPECT_GE(secondsSince(start), 0.3);
        EXPECT_LT(secondsSince(start), 5.0);
        start = std::chrono::steady_clock::now();
        // While the lock stays, the ten createSession calls and the transaction together finish
        // within 0.3 seconds. None of them waits again.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(repository.createSession(user.ID), 0u);
        EXPECT_FALSE(repository.atomically([&] { return repository.addSessionActiveTime(session, 600s) > 0s; }));
        EXPECT_LT(secondsSince(start), 0.3);
        EXPECT_TRUE(logs.contains(Severity::error, "active time: DB locked"));
    }
    // The time added while locked was not stored, so the total is just this 600 seconds.
    EXPECT_EQ(repository.addSessionActiveTime(session, 600s), 600s);
}

// Runs every LockedStoreTest once with a write lock and once with an exclusive lock, named after
// the lock kind.
INSTANTIATE_TEST_SUITE_P(Locks, LockedStoreTest, ::testing::Values(LockKind::write, LockKind::exclusive),
                         [](const ::testing::TestParamInfo<LockKind>& param) { return lockName(param.param); });

}  // namespace
