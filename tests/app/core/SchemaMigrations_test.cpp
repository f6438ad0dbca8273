#include "app/core/SchemaMigrations.h"

#include "SchemaFixture.h"
#include "StoreFixture.h"
#include "utils/Text.h"

#include <Poco/Data/SQLite/SQLiteException.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Poco::Data::Keywords;
using namespace store_testing;
using platform::log::Severity;

namespace {

TEST(SchemaVersionForAppVersion, PrefixTable) {
    const std::pair<const char*, int> cases[] = {
        {"0.17.0", 5}, {"0.14.2", 5},  {"0.16.99", 5}, {"0.13.0", 4}, {"0.10.1", 4}, {"0.9.5", 3},
        {"0.9.50", 3}, {"0.9.6.1", 3}, {"0.9.4", 2},   {"0.9.41", 2}, {"0.9.0", 1},  {"0.9.", 1},
        {"0.9", 0},    {"1.0.0", 0},   {"0.8.9", 0},   {"0.0.0", 0},  {"", 0},       {"0.18.0", 0},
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
        buildReference(reference, app::kLatestSchemaVersion);
    }

    // A file as an older program left it, made from the schema's own statements.
    void legacyFile(int version, bool withStory = false) {
        SqliteFile file(path);
        buildSchema(file, version);
        if (withStory) fillStory(file, version);
    }

    void exec(const std::string& sql) {
        SqliteFile file(path);
        file.exec(sql);
    }

    std::unique_ptr<app::SqliteRepository> open(const std::string& lastVersion = "0.0.0") {
        return std::make_unique<app::SqliteRepository>(path.wstring(), kAppVersion, lastVersion);
    }

    bool errorsLogged() const { return logs.contains(Severity::error, ""); }

    std::filesystem::path path;
    const std::filesystem::path reference = sandbox / "reference.db";
    DebugLogs debugLogs;
    testing_support::LogCapture logs;
};

TEST_F(MigrationTest, NewFileGetsTheWholeSchema) {
    auto repo = open("0.16.0");  // the last version is ignored for a new file
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    repo.reset();
    EXPECT_EQ(schemaOf(path), schemaOf(reference));
    SqliteFile file(path);
    EXPECT_EQ(file.rows("PowerUpsList"),
              (std::vector<std::string>{"1|'One day streak'|1.0", "2|'Three days streak'|1.5",
                                        "3|'Seven days streak'|2.0"}));
    for (const char* table :
         {"Entries", "EntriesTotal", "Offers", "Outbox", "Partners", "PowerUpsProgress", "Session", "Sweepstakes",
          "Users"}) {
        EXPECT_TRUE(file.rows(table).empty()) << table;
    }
    EXPECT_FALSE(logs.contains(""));
}

TEST_F(MigrationTest, NewFileIsReadableByTheUserOnly) {
    open();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MigrationTest, ExistingFileKeepsItsPermissions) {
    legacyFile(5);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    open();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Every row of a file of each version, as its program left it, reads back after the migration in
// the latest schema, which is the one the schema's own statements make.
struct StoryCase {
    int version;
    const char* lastVersion;  // what the settings say ran last
    bool recorded;            // else the file's version was never recorded (settings lost or not)
};

class StoryTest : public MigrationTest, public ::testing::WithParamInterface<StoryCase> {};

TEST_P(StoryTest, EveryRowReadsBack) {
    const auto& param = GetParam();
    legacyFile(param.version, true);
    if (!param.recorded) exec("PRAGMA user_version=0");

    auto repo = open(param.lastVersion);
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    EXPECT_FALSE(errorsLogged());

    // Through the store as the program reads it.
    const auto user = repo->getLastActiveUser();
    EXPECT_EQ(user.ID, 2u);
    EXPECT_EQ(user.UserName, "Zo\xc3\xab 7");
    EXPECT_EQ(user.Points, 7.25);
    EXPECT_EQ(repo->getUser("1001", "p1").Points, 12.0);
    EXPECT_EQ(repo->getUserEntries(2).Total, 350u);
    EXPECT_EQ(repo->getUserSweepstakes(2).first, "sw-2");
    EXPECT_EQ(repo->fetchPowerUps(2).size(), 3u);
    EXPECT_EQ(repo->getAllClaimedOffers().size(), param.version >= 5 ? 2u : 0u);
    repo.reset();

    expectStory(path, param.version);
    EXPECT_EQ(schemaOf(path), schemaOf(reference));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, StoryTest,
    ::testing::Values(
        // Recorded, with the settings of the program that wrote them.
        StoryCase{0, "0.0.0", true}, StoryCase{1, "0.9.0", true}, StoryCase{2, "0.9.4", true},
        StoryCase{3, "0.9.5", true}, StoryCase{4, "0.13.0", true}, StoryCase{5, "0.17.0", true},
        StoryCase{6, "0.17.0", true}, StoryCase{7, "0.17.0", true},
        StoryCase{8, "0.17.0", true},
        // Never recorded, placed rightly by the settings.
        StoryCase{1, "0.9.0", false}, StoryCase{2, "0.9.4", false}, StoryCase{3, "0.9.6", false},
        StoryCase{4, "0.12.1", false},
        // Never recorded, with the settings lost: the tables tell.
        StoryCase{0, "0.0.0", false}, StoryCase{1, "0.0.0", false}, StoryCase{2, "0.0.0", false},
        StoryCase{3, "0.0.0", false}, StoryCase{4, "0.0.0", false}, StoryCase{5, "0.0.0", false},
        StoryCase{6, "0.0.0", false}, StoryCase{7, "0.0.0", false},
        StoryCase{8, "0.0.0", false},
        // Never recorded, with settings that say it is current (a first migration that stopped
        // after step 0 records 0 too).
        StoryCase{0, "0.17.0", false}, StoryCase{1, "0.17.0", false}, StoryCase{2, "0.17.0", false},
        StoryCase{3, "0.16.0", false}, StoryCase{4, "0.17.0", false},
        // Never recorded, with settings of another old program.
        StoryCase{4, "0.9.4", false}, StoryCase{1, "0.13.0", false}),
    [](const ::testing::TestParamInfo<StoryCase>& param) {
        std::string last = param.param.lastVersion;
        std::replace(last.begin(), last.end(), '.', '_');
        return "Version" + std::to_string(param.param.version) +
               (param.param.recorded ? "Recorded" : "Unrecorded") + "Last" + last;
    });

// Files where a migration stopped part-way, or never began: migrated from what they hold.
struct PartialCase {
    const char* name;
    int base;             // the complete version under it, with the story (-1: no file content)
    int partialStep;      // the step of which only the first texts ran (-1: none)
    int texts;            // how many of its texts
    int recordedVersion;  // the version written into the file afterwards
    const char* lastVersion;
    bool warned;  // the placement differs from the record or the settings
};

class PartialFileTest : public MigrationTest, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(PartialFileTest, MigratesFromWhatItHolds) {
    const auto& param = GetParam();
    if (param.base < 0) {
        sandbox.write("data.db", "");  // what the private creation leaves when SQLite never wrote it
    } else {
        legacyFile(param.base, true);
    }
    if (param.partialStep >= 0) {
        SqliteFile file(path);
        runSchemaTexts(file, param.partialStep, param.texts);
    }
    if (param.base >= 0 || param.partialStep >= 0)
        exec("PRAGMA user_version=" + std::to_string(param.recordedVersion));

    auto repo = open(param.lastVersion);
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    EXPECT_FALSE(errorsLogged());
    EXPECT_EQ(logs.contains(Severity::warning, ""), param.warned);
    repo.reset();
    EXPECT_EQ(schemaOf(path), schemaOf(reference));
    if (param.base >= 0) expectStory(path, param.base);

    // The store works: none of its tables is missing.
    repo = open("0.17.0");
    repo->insertPartners({makePartner("p9", "Ninth")});
    const auto user = repo->registerUser("42", "p9");
    EXPECT_NE(user.ID, 0u);
    EXPECT_NE(repo->createSession(user.ID), 0u);
    EXPECT_EQ(repo->fetchPowerUps(user.ID).size(), 3u);
    EXPECT_EQ(repo->addClaimedOffer({"o-new", 1.0, user.ID}), app::IOffersDataStore::AddResult::Stored);
    EXPECT_FALSE(errorsLogged());
}

INSTANTIATE_TEST_SUITE_P(
    States, PartialFileTest,
    ::testing::Values(PartialCase{"EmptyFileWithCurrentSettings", -1, -1, 0, 0, "0.17.0", true},
                      PartialCase{"EmptyFileWithLostSettings", -1, -1, 0, 0, "0.0.0", false},
                      // Two of the five tables of the first schema.
                      PartialCase{"FirstStepHalfDone", -1, 0, 2, 0, "0.17.0", true},
                      // Partners and the users' partner key, not yet the power-up tables.
                      PartialCase{"PartnerStepAfterItsFirstText", 2, 3, 1, 2, "0.9.4", false},
                      // The power-up tables made, the legacy progress not yet copied.
                      PartialCase{"PartnerStepBeforeTheProgressCopy", 2, 3, 2, 2, "0.9.4", false},
                      // Everything but the drop of the legacy table.
                      PartialCase{"PartnerStepBeforeTheDrop", 2, 3, 3, 2, "0.9.4", false},
                      // Done, but stopped before recording it.
                      PartialCase{"PartnerStepUnrecorded", 2, 3, 4, 2, "0.9.4", true},
                      // Session points added, the entries not yet rebuilt.
                      PartialCase{"EntriesStepAfterItsFirstText", 3, 4, 1, 3, "0.9.5", false}),
    [](const ::testing::TestParamInfo<PartialCase>& param) { return std::string(param.param.name); });

// A partial copy of the legacy progress is finished, not copied twice.
TEST_F(MigrationTest, LegacyProgressIsCopiedOnceAfterAPartialCopy) {
    legacyFile(2, true);
    {
        SqliteFile file(path);
        runSchemaTexts(file, 3, 2);
        // The copy of the older program, stopped before it set the user.
        file.exec(
            "INSERT INTO PowerUpsProgress (PowerUpId, Progress, AccomplishedAt) "
            "SELECT ID, Progress, AccomplishedAt FROM PowerUps");
    }
    open("0.9.4");
    expectStory(path, 2);
}

// A version-0 file re-runs step 0: its legacy seed row must not be doubled.
TEST_F(MigrationTest, RerunOfTheFirstStepAddsNoSecondSeedRow) {
    legacyFile(0);
    Poco::Data::Session session = openRaw(path);
    app::runMigrationStep(session, 0);
    EXPECT_EQ(countRows(session, "PowerUps"), 1);
}

TEST_F(MigrationTest, RerunOfThePartnerStepAddsNoSecondPowerUpList) {
    legacyFile(2);
    {
        SqliteFile file(path);
        runSchemaTexts(file, 3, 2);  // the list, seeded
    }
    Poco::Data::Session session = openRaw(path);
    app::runMigrationStep(session, 3);
    EXPECT_EQ(countRows(session, "PowerUpsList"), 3);
}

TEST_F(MigrationTest, CurrentFileIsLeftAlone) {
    for (const char* last : {"0.17.0", "0.0.0", ""}) {
        std::filesystem::remove(path);
        legacyFile(5);
        // A marker that any re-run of a step would change.
        exec("DROP TABLE Offers");
        auto repo = open(last);
        EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
        SqliteFile file(path);
        const auto tables = file.tables();
        EXPECT_EQ(std::count(tables.begin(), tables.end(), "Offers"), 0) << "last version '" << last << "'";
    }
}

// Left as it is, and told: the program goes on with a schema it does not know.
TEST_F(MigrationTest, NewerFileIsLeftAlone) {
    for (const int newer : {app::kLatestSchemaVersion + 1, 99}) {
        SCOPED_TRACE(newer);
        std::filesystem::remove(path);
        logs.clear();
        legacyFile(5);
        exec("PRAGMA user_version=" + std::to_string(newer));
        const auto before = schemaOf(path);
        auto repo = open("0.17.0");
        EXPECT_EQ(repo->getDBVersion(), newer);
        repo.reset();
        SqliteFile file(path);
        EXPECT_EQ(file.column("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(schemaOf(path), before);
        EXPECT_TRUE(logs.contains(Severity::warning, "The database has schema version " +
                                                         std::to_string(newer) +
                                                         ", newer than this program's " +
                                                         std::to_string(app::kLatestSchemaVersion)));
        EXPECT_FALSE(errorsLogged());
    }
}

// The totals are kept by triggers in the file; where one went (a tool rebuilt Entries without
// them), the rows changed meanwhile are counted at the next open, and later changes are kept again.
TEST_F(MigrationTest, TotalsWithoutTheirTriggersAreRightAfterTheOpen) {
    struct Case {
        const char* name;
        std::vector<const char*> dropped;
        const char* change;  // made while the triggers are missing, as an older program would
    };
    const std::vector<Case> cases = {
        {"insert trigger",
         {"EntriesTotalAfterInsert"},
         "INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt) VALUES ('sw-2', 2, 40, "
         "'2019-03-09 10:00:00'), "
         "('sw-2', 5, 7, '2019-03-09 10:00:00')"},
        {"update trigger", {"EntriesTotalAfterUpdate"}, "UPDATE Entries SET DailyEntries = 30 WHERE ID = 1"},
        {"delete trigger", {"EntriesTotalAfterDelete"}, "DELETE FROM Entries WHERE ID = 2"},
        {"all three, table rebuilt",
         {"EntriesTotalAfterInsert", "EntriesTotalAfterUpdate", "EntriesTotalAfterDelete"},
         "CREATE TABLE Entries_copy AS SELECT * FROM Entries; DROP TABLE Entries; "
         "ALTER TABLE Entries_copy RENAME TO Entries; UPDATE Entries SET UserId = 1 WHERE ID = 2"},
        {"the totals' table", {}, "DROP TABLE EntriesTotal"},
    };
    // Each user's sum of rows, from the rows themselves.
    const auto sums = [this] {
        SqliteFile file(path);
        return file.column(
            "SELECT u.ID || ':' || coalesce((SELECT sum(DailyEntries) FROM Entries WHERE UserId = u.ID), 0) "
            "FROM Users AS u ORDER BY u.ID");
    };
    const auto totals = [](app::SqliteRepository& repo) {
        std::vector<std::string> read;
        for (const std::uint32_t user : {1u, 2u, 5u})
            read.push_back(std::to_string(user) + ":" + std::to_string(repo.getUserEntries(user).Total));
        return read;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        logs.clear();
        legacyFile(app::kLatestSchemaVersion, true);
        for (const char* trigger : c.dropped) exec(std::string("DROP TRIGGER ") + trigger);
        exec(c.change);

        auto repo = open("0.17.0");
        EXPECT_EQ(totals(*repo), sums());
        EXPECT_TRUE(
            logs.contains(Severity::warning, "The entries totals had lost their triggers or their table"));
        // Kept again from here on.
        repo.reset();
        exec(
            "INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt) VALUES ('sw-1', 1, 9, "
            "'2019-03-10 10:00:00'); UPDATE Entries SET DailyEntries = DailyEntries + 1 WHERE UserId = 2; "
            "DELETE FROM Entries WHERE ID = 4");
        repo = open("0.17.0");
        EXPECT_EQ(totals(*repo), sums());
        SqliteFile file(path);
        EXPECT_EQ(
            file.column("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'Entries'"),
            std::vector<std::string>{"3"});
    }
}

// A file with its triggers is not written to by the check.
TEST_F(MigrationTest, TotalsWithTheirTriggersAreNotDerivedAgain) {
    legacyFile(app::kLatestSchemaVersion, true);
    {
        SqliteFile file(path);
        addLookupIndexes(file);
    }
    // A total that only a derivation would change.
    exec("UPDATE EntriesTotal SET Total = Total + 1000 WHERE UserId = 2");
    const std::string before = testing_support::readFile(path);
    auto repo = open("0.17.0");
    EXPECT_EQ(repo->getUserEntries(2).Total, 350u + 1000u);
    repo.reset();
    EXPECT_TRUE(testing_support::readFile(path) == before);
}

TEST_F(MigrationTest, LegacyPowerUpRowBecomesDayCounts) {
    legacyFile(1);
    exec("UPDATE PowerUps SET OneDay = 1.0, ThreeDays = 0.5, SevenDays = 1.0");
    Poco::Data::Session session = openRaw(path);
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

// Several signed-in users used to stop the migration for good; the progress now goes to the one of
// the latest session.
TEST_F(MigrationTest, SeveralSignedInUsersDoNotStopTheMigration) {
    legacyFile(2);
    exec(
        "INSERT INTO Users (UserName, PartnerId, Points, Status) VALUES ('a', 'p1', 0, 1), ('b', 'p1', 0, "
        "1)");
    exec(
        "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES ('2026-01-01 10:00:00', 0, 2), "
        "('2026-01-02 10:00:00', 0, 1)");
    auto repo = open("0.9.4");
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    EXPECT_EQ(repo->fetchPowerUps(1).size(), 3u);
    EXPECT_TRUE(repo->fetchPowerUps(2).empty());
}

TEST_F(MigrationTest, NoSignedInUserDropsTheLegacyProgress) {
    legacyFile(2);
    exec("INSERT INTO Users (UserName, PartnerId, Points, Status) VALUES ('a', 'p1', 0, 0)");
    open("0.9.4");
    SqliteFile file(path);
    EXPECT_TRUE(file.rows("PowerUpsProgress").empty());
    EXPECT_EQ(file.rows("Users").size(), 1u);
}

// A step that fails part-way leaves the file exactly as before it, and runs cleanly once the cause
// is gone; the failure carries SQLite's code and cause and names the step.
struct InterruptedStep {
    int version;          // the file's version before the failing step
    const char* blocker;  // a conflicting object that makes the step fail after it changed things
    const char* step;     // how the failure names it
};

class InterruptedStepTest : public MigrationTest, public ::testing::WithParamInterface<InterruptedStep> {};

TEST_P(InterruptedStepTest, RollsBackWholeAndRerunsCleanly) {
    const auto& param = GetParam();
    legacyFile(param.version, true);
    exec(std::string("CREATE TABLE ") + param.blocker + " (x)");
    const auto before = schemaOf(path);
    try {
        open();
        ADD_FAILURE() << "the open did not fail";
    } catch (const Poco::Data::SQLite::SQLiteException& e) {
        EXPECT_EQ(e.code(), 1);  // SQLITE_ERROR
        EXPECT_NE(e.displayText().find(param.blocker), std::string::npos) << e.displayText();
        EXPECT_NE(e.displayText().find(param.step), std::string::npos) << e.displayText();
    }
    EXPECT_EQ(schemaOf(path), before);
    {
        SqliteFile file(path);
        EXPECT_EQ(file.column("PRAGMA user_version"),
                  std::vector<std::string>{std::to_string(param.version)});
        file.exec(std::string("DROP TABLE ") + param.blocker);
    }
    auto repo = open();
    EXPECT_EQ(repo->getDBVersion(), app::kLatestSchemaVersion);
    repo.reset();
    EXPECT_EQ(schemaOf(path), schemaOf(reference));
    expectStory(path, param.version);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InterruptedStepTest,
    ::testing::Values(InterruptedStep{0, "Users_old", "migration step 1"},
                      InterruptedStep{2, "Users_old", "migration step 3"},      // after Partners
                      InterruptedStep{3, "Entries_old", "migration step 4"}));  // after Session.Points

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

// The start-up record needs SQLite's code and cause, not only that the version was unreadable.
TEST_F(MigrationTest, FileThatIsNoDatabaseFailsTheOpenWithSqlitesCodeAndCause) {
    sandbox.write("data.db", std::string(4096, 'x'));
    try {
        open("0.17.0");
        ADD_FAILURE() << "the open did not fail";
    } catch (const Poco::Data::SQLite::SQLiteException& e) {
        EXPECT_EQ(e.code(), 26);  // SQLITE_NOTADB
        EXPECT_NE(e.displayText().find("Corrupt image: file is not a database"), std::string::npos)
            << e.displayText();
    }
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to get db version: Corrupt image"));
    EXPECT_TRUE(logs.contains(Severity::debug, "file is not a database"));
    EXPECT_EQ(testing_support::readFile(path), std::string(4096, 'x'));
}

struct Damage {
    const char* name;
    void (*build)(const std::filesystem::path&);
    const char* finding;  // a part of the check's first finding
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

// A damaged file that SQLite still opens fails the open before anything writes to it: no step, no
// index and no row of the run goes into it, and the failure gives the check's findings.
class DamagedFileTest : public MigrationTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFileTest, FailsTheOpenAndStaysAsItWas) {
    GetParam().build(path);
    const std::string before = testing_support::readFile(path);
    try {
        open("0.17.0");
        ADD_FAILURE() << "the open did not fail";
    } catch (const Poco::Data::SQLite::SQLiteException& e) {
        EXPECT_EQ(e.code(), 11);  // SQLITE_CORRUPT
        EXPECT_NE(e.displayText().find("Corrupt image: database disk image is malformed: "), std::string::npos)
            << e.displayText();
        EXPECT_NE(e.displayText().find(GetParam().finding), std::string::npos) << e.displayText();
        EXPECT_NE(e.displayText().find("(checking the file)"), std::string::npos) << e.displayText();
        EXPECT_EQ(e.displayText().find('\n'), std::string::npos) << e.displayText();
    }
    EXPECT_TRUE(testing_support::readFile(path) == before) << "the damaged file was written to";
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedFileTest,
    ::testing::Values(
        Damage{"Version5", [](const std::filesystem::path& p) { buildDamagedFile(p, 5); }, "age "},
        Damage{"Version6", [](const std::filesystem::path& p) { buildDamagedFile(p, 6); }, "age "},
        // Valid pages, wrong keys: only the full check finds it.
        Damage{"IndexKeys",
               [](const std::filesystem::path& p) { buildIndexDamagedFile(p, app::kLatestSchemaVersion); },
               "missing from index EntriesByUserAndTime"}),
    [](const ::testing::TestParamInfo<Damage>& param) { return std::string(param.param.name); });

// The fixture's damage is what the check must find, and an intact copy of it passes.
TEST_F(MigrationTest, IntactFileWithALongHistoryOpens) {
    {
        SqliteFile file(path);
        buildSchema(file, 6);
        fillStory(file, 6);
        addEntriesHistory(file, 2000);
        addLookupIndexes(file);
    }
    auto repo = open("0.17.0");
    EXPECT_EQ(repo->getUserEntries(2).Total, 350u + 2000u * 100u);
    EXPECT_FALSE(errorsLogged());
}

// Enforcement is per connection: a repository that migrates nothing has it on too.
TEST_F(MigrationTest, ForeignKeysAreEnforcedOnEveryConnection) {
    { open(); }
    auto repo = open("0.17.0");
    repo->insertPartners({makePartner("p1", "Quintar")});
    EXPECT_EQ(repo->registerUser("12345", "unknown").ID, 0u);
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to register user: Constraint violation"));
    EXPECT_NE(repo->registerUser("12345", "p1").ID, 0u);
}

}  // namespace
