#include "app/core/SchemaMigrations.h"

#include "StoreFixture.h"
#include "utils/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Poco::Data::Keywords;
using namespace store_testing;

namespace {

TEST(SchemaVersionForAppVersion, PrefixTable) {
    const std::pair<const char*, int> cases[] = {
        {"0.17.0", 5}, {"0.14.2", 5}, {"0.16.99", 5}, {"0.13.0", 4}, {"0.10.1", 4}, {"0.9.5", 3},
        {"0.9.50", 3}, {"0.9.6.1", 3}, {"0.9.4", 2},  {"0.9.41", 2}, {"0.9.0", 1}, {"0.9.", 1},
        {"0.9", 0},    {"1.0.0", 0},   {"0.8.9", 0},  {"0.0.0", 0},  {"", 0},     {"0.18.0", 0},
    };
    for (const auto& [version, schema] : cases) {
        EXPECT_EQ(app::schemaVersionForAppVersion(version), schema) << version;
    }
}

class MigrationTest : public testing_support::SandboxTest {
protected:
    void SetUp() override {
        useTestTimeZone();
        path = sandbox / "data.db";
    }

    // A file as an older program left it: steps 0 to `version` applied.
    Poco::Data::Session legacyFile(int version) {
        Poco::Data::Session session = openRaw(path);
        for (int step = 0; step <= version; ++step) app::runMigrationStep(session, step);
        return session;
    }

    std::unique_ptr<app::SqliteRepository> open(const std::string& lastVersion = "0.0.0") {
        return std::make_unique<app::SqliteRepository>(path.wstring(), kAppVersion, lastVersion);
    }

    std::vector<std::string> schemaOf(const std::filesystem::path& file) {
        Poco::Data::Session session = openRaw(file);
        std::vector<std::string> sql;
        session << "SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_master ORDER BY name",
            into(sql), now;
        return sql;
    }

    std::filesystem::path path;
    DebugLogs debugLogs;
    testing_support::LogCapture logs;
};

TEST_F(MigrationTest, NewFileGetsTheWholeSchema) {
    auto repo = open("0.16.0");  // the last version is ignored for a new file
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    Poco::Data::Session session = openRaw(path);
    EXPECT_EQ(tableNames(session),
              (std::vector<std::string>{"Entries", "Offers", "Outbox", "Partners", "PowerUpsList",
                                        "PowerUpsProgress", "Session", "Sweepstakes", "Users"}));
    EXPECT_EQ(columnNames(session, "Session"),
              (std::vector<std::string>{"ID", "StartedAt", "ActiveTime", "UserId", "Archived", "Points"}));
    EXPECT_EQ(columnNames(session, "Entries"), (std::vector<std::string>{"ID", "SweepstakeId", "UserId",
                                                                         "DailyEntries", "CreatedAt", "SessionId"}));
    EXPECT_EQ(columnNames(session, "Offers"), (std::vector<std::string>{"Id", "Points", "UserId"}));
    std::vector<std::string> powerUps;
    session << "SELECT Id || ' ' || Title || ' ' || Points FROM PowerUpsList ORDER BY Id", into(powerUps), now;
    EXPECT_EQ(powerUps, (std::vector<std::string>{"1 One day streak 1.0", "2 Three days streak 1.5",
                                                  "3 Seven days streak 2.0"}));
    for (const char* table :
         {"Entries", "Offers", "Outbox", "Partners", "PowerUpsProgress", "Session", "Sweepstakes", "Users"}) {
        EXPECT_EQ(countRows(session, table), 0) << table;
    }
    EXPECT_FALSE(logs.contains(platform::log::Severity::error, ""));
}

TEST_F(MigrationTest, NewFileIsReadableByTheUserOnly) {
    open();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MigrationTest, ExistingFileKeepsItsPermissions) {
    legacyFile(app::kLatestSchemaVersion);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    open();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// From every older recorded version the file ends with the schema of a new file.
TEST_F(MigrationTest, EveryOlderVersionReachesTheSameSchema) {
    const std::filesystem::path fresh = sandbox / "fresh.db";
    { app::SqliteRepository reference(fresh.wstring(), kAppVersion, ""); }
    const auto expected = schemaOf(fresh);
    for (int version = 0; version < app::kLatestSchemaVersion; ++version) {
        std::filesystem::remove(path);
        { legacyFile(version); }
        auto repo = open("0.0.0");
        EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion) << version;
        repo.reset();
        EXPECT_EQ(schemaOf(path), expected) << "from version " << version;
        Poco::Data::Session session = openRaw(path);
        EXPECT_EQ(countRows(session, "PowerUpsList"), 3) << version;
    }
}

// A version-0 file re-runs step 0: its legacy seed row must not be doubled.
TEST_F(MigrationTest, RerunOfTheFirstStepAddsNoSecondSeedRow) {
    Poco::Data::Session session = legacyFile(0);
    app::runMigrationStep(session, 0);
    EXPECT_EQ(countRows(session, "PowerUps"), 1);
}

TEST_F(MigrationTest, RerunOfThePartnerStepAddsNoSecondPowerUpList) {
    Poco::Data::Session session = legacyFile(2);
    session << "CREATE TABLE PowerUpsList ( Id INTEGER UNIQUE, Title TEXT DEFAULT NULL, Points REAL DEFAULT 0.0, "
               "PRIMARY KEY(Id AUTOINCREMENT) )",
        now;
    session << "INSERT INTO PowerUpsList VALUES (1, 'One day streak', 1.0), (2, 'Three days streak', 1.5), "
               "(3, 'Seven days streak', 2.0)",
        now;
    app::runMigrationStep(session, 3);
    EXPECT_EQ(countRows(session, "PowerUpsList"), 3);
}

TEST_F(MigrationTest, CurrentFileIsLeftAlone) {
    for (const char* last : {"0.17.0", "0.0.0", ""}) {
        std::filesystem::remove(path);
        {
            Poco::Data::Session session = legacyFile(app::kLatestSchemaVersion);
            // A marker that any re-run of a step would change.
            session << "DROP TABLE Offers", now;
        }
        auto repo = open(last);
        EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
        Poco::Data::Session session = openRaw(path);
        const auto tables = tableNames(session);
        EXPECT_EQ(std::count(tables.begin(), tables.end(), "Offers"), 0) << "last version '" << last << "'";
    }
}

TEST_F(MigrationTest, NewerFileIsLeftAlone) {
    {
        Poco::Data::Session session = legacyFile(app::kLatestSchemaVersion);
        session << "PRAGMA user_version=7", now;
    }
    auto repo = open("0.17.0");
    EXPECT_EQ(repo->getDBVersion(), 7);
}

TEST_F(MigrationTest, VersionFiveGainsTheOutboxOnly) {
    {
        Poco::Data::Session session = legacyFile(5);
        session << "INSERT INTO Offers (Id, Points, UserId) VALUES ('o1', 2.5, NULL)", now;
    }
    auto repo = open("0.17.0");
    EXPECT_EQ(repo->getDBVersion(), 6);
    Poco::Data::Session session = openRaw(path);
    EXPECT_EQ(countRows(session, "Outbox"), 0);
    EXPECT_EQ(countRows(session, "Offers"), 1);
    EXPECT_EQ(columnNames(session, "Outbox"),
              (std::vector<std::string>{"ID", "Kind", "UserId", "Payload", "State", "CreatedAt"}));
}

TEST_F(MigrationTest, VersionFourGainsOffersOnly) {
    {
        Poco::Data::Session session = legacyFile(4);
        session << "INSERT INTO Session (StartedAt, ActiveTime, UserId, Points) VALUES ('2026-01-01 10:00:00', 5, 1, "
                   "2.5)",
            now;
    }
    auto repo = open("0.13.0");
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    Poco::Data::Session session = openRaw(path);
    EXPECT_EQ(countRows(session, "Offers"), 0);
    EXPECT_EQ(countRows(session, "Session"), 1);
}

TEST_F(MigrationTest, VersionThreeGainsSessionPointsAndEntrySessions) {
    {
        Poco::Data::Session session = legacyFile(3);
        session << "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES ('2026-01-01 10:00:00', 5, 1)", now;
        session << "INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt) "
                   "VALUES ('s1', 1, 100, '2026-01-01 10:00:00')",
            now;
    }
    open();
    Poco::Data::Session session = openRaw(path);
    double points = -1;
    session << "SELECT Points FROM Session", into(points), now;
    EXPECT_EQ(points, 0.0);
    Poco::Nullable<std::int32_t> sessionId = 1;
    std::int32_t entries = 0;
    session << "SELECT SessionId, DailyEntries FROM Entries", into(sessionId), into(entries), now;
    EXPECT_TRUE(sessionId.isNull());
    EXPECT_EQ(entries, 100);
}

TEST_F(MigrationTest, LegacyPowerUpRowBecomesDayCounts) {
    Poco::Data::Session session = legacyFile(1);
    session << "UPDATE PowerUps SET OneDay = 1.0, ThreeDays = 0.5, SevenDays = 1.0", now;
    app::runMigrationStep(session, 2);
    std::vector<std::int32_t> ids;
    std::vector<double> progress;
    std::vector<Poco::Nullable<std::string>> accomplished;
    session << "SELECT ID, Progress, AccomplishedAt FROM PowerUps ORDER BY ID", into(ids), into(progress),
        into(accomplished), now;
    ASSERT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(progress, (std::vector<double>{1.0, 2.0, 7.0}));  // round(1.5) is 2
    EXPECT_EQ(accomplished[0].value(), "N/A");
    EXPECT_TRUE(accomplished[1].isNull());
    EXPECT_EQ(accomplished[2].value(), "N/A");
}

// An unrecorded version is placed by the program that last ran: 0.9.4 left steps 3 to 5 to run,
// and the legacy progress goes to the signed-in user.
TEST_F(MigrationTest, UnrecordedVersionIsPlacedByTheLastProgram) {
    {
        Poco::Data::Session session = legacyFile(2);
        session << "PRAGMA user_version=0", now;
        session << "UPDATE PowerUps SET Progress = 3.0, AccomplishedAt = 'N/A' WHERE ID = 2", now;
        session << "INSERT INTO Users (UserName, PartnerId, Points, Status) VALUES ('old', 'p1', 1.0, 0), "
                   "('alice', 'p1', 7.5, 1)",
            now;
    }
    auto repo = open("0.9.4");
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    const auto powerUps = repo->fetchPowerUps(2);
    ASSERT_EQ(powerUps.size(), 3u);
    using Id = app::data::PowerUpRecord::Id;
    EXPECT_EQ(powerUps.at(Id::ThreeDays).Progress, 3.0);
    EXPECT_EQ(powerUps.at(Id::ThreeDays).AccomplishedAt, "N/A");
    EXPECT_EQ(powerUps.at(Id::OneDay).AccomplishedAt, "");  // NULL in the legacy table
    EXPECT_EQ(powerUps.at(Id::OneDay).UserId, 2);
    EXPECT_TRUE(repo->fetchPowerUps(1).empty());
    Poco::Data::Session session = openRaw(path);
    EXPECT_EQ(countRows(session, "PowerUpsProgress"), 3);
}

// Several signed-in users used to stop the migration for good; the progress now goes to the one of
// the latest session.
TEST_F(MigrationTest, SeveralSignedInUsersDoNotStopTheMigration) {
    {
        Poco::Data::Session session = legacyFile(2);
        session << "INSERT INTO Users (UserName, PartnerId, Points, Status) VALUES ('a', 'p1', 0, 1), ('b', 'p1', 0, 1)",
            now;
        session << "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES ('2026-01-01 10:00:00', 0, 2), "
                   "('2026-01-02 10:00:00', 0, 1)",
            now;
    }
    auto repo = open("0.9.4");
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    EXPECT_EQ(repo->fetchPowerUps(1).size(), 3u);
    EXPECT_TRUE(repo->fetchPowerUps(2).empty());
}

TEST_F(MigrationTest, NoSignedInUserDropsTheLegacyProgress) {
    {
        Poco::Data::Session session = legacyFile(2);
        session << "INSERT INTO Users (UserName, PartnerId, Points, Status) VALUES ('a', 'p1', 0, 0)", now;
    }
    open("0.9.4");
    Poco::Data::Session session = openRaw(path);
    EXPECT_EQ(countRows(session, "PowerUpsProgress"), 0);
}

// A step that fails part-way leaves the file exactly as before it, and runs cleanly once the cause
// is gone.
struct InterruptedStep {
    int version;                // the file's version before the failing step
    const char* lastVersion;    // places a version-0 file
    const char* blocker;        // a conflicting object that makes the step fail after it changed things
};

class InterruptedStepTest : public MigrationTest, public ::testing::WithParamInterface<InterruptedStep> {};

TEST_P(InterruptedStepTest, RollsBackWholeAndRerunsCleanly) {
    const auto& param = GetParam();
    std::vector<std::string> before;
    {
        Poco::Data::Session session = legacyFile(param.version);
        session << "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES ('2026-01-01 10:00:00', 5, 1)", now;
        session << std::string("CREATE TABLE ") + param.blocker + " (x)", now;
    }
    before = schemaOf(path);
    EXPECT_ANY_THROW(open(param.lastVersion));
    EXPECT_EQ(schemaOf(path), before);
    {
        Poco::Data::Session session = openRaw(path);
        EXPECT_EQ(userVersion(session), param.version);
        session << std::string("DROP TABLE ") + param.blocker, now;
    }
    auto repo = open(param.lastVersion);
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    repo.reset();
    const std::filesystem::path fresh = sandbox / "fresh.db";
    { app::SqliteRepository reference(fresh.wstring(), kAppVersion, ""); }
    EXPECT_EQ(schemaOf(path), schemaOf(fresh));
    Poco::Data::Session session = openRaw(path);
    EXPECT_EQ(countRows(session, "Session"), 1);
    EXPECT_EQ(countRows(session, "PowerUpsList"), 3);
}

INSTANTIATE_TEST_SUITE_P(Steps, InterruptedStepTest,
                         ::testing::Values(InterruptedStep{0, "0.0.0", "Users_old"},      // step 1
                                           InterruptedStep{2, "0.0.0", "Users_old"},      // step 3, after Partners
                                           InterruptedStep{3, "0.0.0", "Entries_old"}));  // step 4, after Session.Points

// The wide path reaches the file system as UTF-8, whatever the locale.
TEST_F(MigrationTest, WidePathBecomesUtf8) {
    const std::string folder = "d\xc3\xa9j\xc3\xa0 \xe6\x95\xb0";
    std::filesystem::create_directory(sandbox.path() / folder);
    const std::wstring widePath = utils::toWide(sandbox.path().string()) + L"/d\u00e9j\u00e0 \u6570/data.db";
    app::SqliteRepository repo(widePath, kAppVersion, "");
    EXPECT_EQ(repo.getDBVersion(), app::kLatestSchemaVersion);
    EXPECT_TRUE(std::filesystem::exists(sandbox.path() / folder / "data.db"));
}

TEST_F(MigrationTest, MissingDataFolderFailsTheOpen) {
    path = sandbox / "missing" / "data.db";
    EXPECT_ANY_THROW(open("0.17.0"));
    EXPECT_FALSE(std::filesystem::exists(sandbox / "missing"));
}

TEST_F(MigrationTest, FileThatIsNoDatabaseFailsTheOpen) {
    sandbox.write("data.db", std::string(4096, 'x'));
    EXPECT_ANY_THROW(open("0.17.0"));
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, "Failed to get db version: "));
}

// Enforcement is per connection: a repository that migrates nothing has it on too.
TEST_F(MigrationTest, ForeignKeysAreEnforcedOnEveryConnection) {
    { open(); }
    auto repo = open("0.17.0");
    repo->insertPartners({makePartner("p1", "Quintar")});
    EXPECT_EQ(repo->registerUser("12345", "unknown").ID, 0u);
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, "Failed to register user: Constraint violation"));
    EXPECT_NE(repo->registerUser("12345", "p1").ID, 0u);
}

}  // namespace
