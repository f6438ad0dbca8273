// The program's own files when they are damaged: what the user keeps and what the log says.
#include "tests/app/core/SchemaFixture.h"
#include "tests/app/core/StoreLock.h"
#include "tests/e2e/Launcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

namespace {

using namespace std::chrono_literals;

class StoreFilesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        const auto log = home.find("log.txt");
        if (HasFailure() && !log.empty())
            std::cout << "log.txt:\n" << testing_support::readFile(log) << std::endl;
    }

    // A first run to the popover, paused by the user, then quit: the home holds the program's files.
    void completePausedFirstRun() {
        e2e::Program program(home);
        ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
        program.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
        ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
        ASSERT_TRUE(program.chooseFromMenu("Pause Orbelin")) << program.windows().dump();
        ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin")) << program.windows().dump();
        ASSERT_EQ(program.wait(20s), 0);
    }

    std::string logText() const {
        const auto log = home.find("log.txt");
        return log.empty() ? std::string() : testing_support::readFile(log);
    }

    e2e::Home home;
    e2e::Backend backend;
};

// SQLite's code and cause reach the record, not only that the version was unreadable.
TEST_F(StoreFilesTest, ADatabaseThatIsNoDatabaseIsReportedWithSqlitesCodeAndCause) {
    ASSERT_NO_FATAL_FAILURE(completePausedFirstRun());
    const auto database = home.find("data.db");
    ASSERT_FALSE(database.empty());
    std::ofstream(database, std::ios::trunc) << std::string(4096, 'x');

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("errorbox.html")) << program.windows().dump();
    EXPECT_EQ(program.command("focus-out errorbox.html"), "ok");
    EXPECT_EQ(program.wait(20s), 255);
    EXPECT_NE(
        logText().find("failed to init DB, code: 26 message: SQLite exception: Corrupt image: file is not a "
                       "database"),
        std::string::npos);
}

// A damaged data.db that SQLite still opens gets the error box of one it cannot open, before the
// program writes to it: the user's file stays for a look or a repair, and the record says what
// SQLite's check found.
class DamagedStoreTest : public StoreFilesTest, public ::testing::WithParamInterface<int> {};

TEST_P(DamagedStoreTest, IsLeftAsItWasAndReported) {
    const auto folder = home.dataDir() / "Orbelin";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    const auto database = folder / "data.db";
    store_testing::buildDamagedFile(database, GetParam());
    const std::string before = testing_support::readFile(database);

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("errorbox.html")) << program.windows().dump();
    EXPECT_EQ(program.command("focus-out errorbox.html"), "ok");
    EXPECT_EQ(program.wait(20s), 255);
    EXPECT_TRUE(testing_support::readFile(database) == before) << "the damaged file was written to";
    const std::string log = logText();
    EXPECT_NE(log.find("failed to init DB, code: 11 message: SQLite exception: Corrupt image: database disk "
                       "image is malformed: *** in database main ***; Page "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("btreeInitPage() returns error code 11"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Versions, DamagedStoreTest, ::testing::Values(5, 6),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "Version" + std::to_string(param.param);
                         });

// Another program holding data.db locked: its write lock (BEGIN IMMEDIATE: the open still reads),
// or its exclusive lock (nobody reads). The start waits a few seconds for it, not SQLite's minute
// for each of its writes, and then takes the path of a database it cannot open: the fatal record,
// the error box, one crash report, exit -1. A lock that goes within the wait lets the start go on,
// and a TERM while it waits ends the program within seconds.
class LockedStoreTest : public StoreFilesTest, public ::testing::WithParamInterface<store_testing::LockKind> {
  protected:
    void SetUp() override {
        const auto folder = home.dataDir() / "Orbelin";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        database = folder / "data.db";
        store_testing::SqliteFile file(database);
        store_testing::buildSchema(file, kStoreVersion);
        store_testing::fillStory(file, kStoreVersion);
    }

    // The program has begun to wait for the lock (it says so once it has waited a little).
    bool waitsForTheLock() {
        return e2e::waitUntil([&] { return logText().find("waiting up to 3000 ms") != std::string::npos; }, 30s,
                              10ms);
    }

    std::size_t pendingReports() const {
        const auto pending = home.dataDir() / "Orbelin" / "crashdumps" / "pending";
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pending, error))
            if (entry.path().extension() == ".envelope") ++count;
        return count;
    }

    // The crash reports of the run: the handler the program starts once it has written one uploads
    // it and removes it from the pending folder.
    std::size_t crashReports() const {
        e2e::waitUntil([&] { return pendingReports() == 0 && !backend.requests(kCrashReports).empty(); }, 20s);
        return pendingReports() + backend.requests(kCrashReports).size();
    }

    static constexpr const char* kCrashReports = "/api/1/envelope/";

    static constexpr int kStoreVersion = 9;
    std::filesystem::path database;
};

TEST_P(LockedStoreTest, TheStartShowsTheErrorBoxWithinSecondsAndExitsWithMinusOne) {
    store_testing::StoreLock lock(database, GetParam());
    e2e::Program program(home);
    // SQLite's own wait was a minute for each write of the start.
    ASSERT_TRUE(program.waitShown("errorbox.html", 25s)) << program.windows().dump();
    EXPECT_FALSE(program.pageShown("onboarding.html"));
    EXPECT_EQ(program.command("focus-out errorbox.html"), "ok");
    EXPECT_EQ(program.wait(20s), 255);
    const std::string log = logText();
    EXPECT_NE(log.find("failed to init DB, code: 5 message: "), std::string::npos) << log;
    EXPECT_NE(log.find("database is locked"), std::string::npos) << log;
    EXPECT_EQ(crashReports(), 1u);
}

TEST_P(LockedStoreTest, ALockThatGoesWithinTheWaitLetsTheStartGoOn) {
    store_testing::StoreLock lock(database, GetParam());
    e2e::Program program(home);
    ASSERT_TRUE(waitsForTheLock()) << logText();
    lock.release();
    EXPECT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    EXPECT_FALSE(program.pageShown("errorbox.html"));
    EXPECT_EQ(logText().find("failed to init DB"), std::string::npos) << logText();
    program.signal(SIGTERM);
    EXPECT_TRUE(program.wait(20s).has_value());
    EXPECT_EQ(pendingReports() + backend.requests(kCrashReports).size(), 0u);
}

TEST_P(LockedStoreTest, ATermWhileTheStartWaitsEndsTheProgramWithinSeconds) {
    store_testing::StoreLock lock(database, GetParam());
    e2e::Program program(home);
    ASSERT_TRUE(waitsForTheLock()) << logText();
    program.signal(SIGTERM);
    // The lock stays: the start's wait ends at its bound, and the quit asked for ends what follows.
    EXPECT_EQ(program.wait(10s), 255);
    EXPECT_NE(logText().find("Signal 15: quitting"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Locks, LockedStoreTest,
                         ::testing::Values(store_testing::LockKind::write, store_testing::LockKind::exclusive),
                         [](const ::testing::TestParamInfo<store_testing::LockKind>& param) {
                             return store_testing::lockName(param.param);
                         });

// The damaged settings are kept beside the new ones, with the user's pause in them.
TEST_F(StoreFilesTest, UnreadableSettingsAreSetAsideWithTheUsersPause) {
    ASSERT_NO_FATAL_FAILURE(completePausedFirstRun());
    const auto settings = home.find("config.dat");
    ASSERT_FALSE(settings.empty());
    std::string bytes = testing_support::readFile(settings);
    ASSERT_TRUE(nlohmann::json::from_ubjson(bytes).at("IsStopped").get<bool>());
    bytes.resize(bytes.size() - 2);  // cut short
    std::ofstream(settings, std::ios::trunc | std::ios::binary) << bytes;

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    std::filesystem::path aside;
    for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path()))
        if (entry.path().filename().string().rfind("config.dat.corrupt-", 0) == 0) aside = entry.path();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(testing_support::readFile(aside), bytes);
    // Records write paths below the home from "~".
    const std::string shown = "~/" + std::filesystem::relative(aside, home.root()).string();
    EXPECT_NE(logText().find("moved to " + shown), std::string::npos) << logText();
}

// One value of the wrong type costs only that key: the file is set aside for a look, and the user's
// pause and finished first run reach the new one, so no onboarding comes again.
TEST_F(StoreFilesTest, SettingsWithAWrongTypedValueKeepTheUsersPauseAndFirstRun) {
    ASSERT_NO_FATAL_FAILURE(completePausedFirstRun());
    const auto settings = home.find("config.dat");
    ASSERT_FALSE(settings.empty());
    auto stored = nlohmann::json::from_ubjson(testing_support::readFile(settings));
    ASSERT_TRUE(stored.at("IsStopped").get<bool>());
    ASSERT_FALSE(stored.at("IsFirstRun").get<bool>());
    stored["v"] = 17;
    const auto bytes = nlohmann::json::to_ubjson(stored);
    std::ofstream(settings, std::ios::trunc | std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    e2e::Program program(home);
    std::filesystem::path aside;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path()))
                if (entry.path().filename().string().rfind("config.dat.corrupt-", 0) == 0) aside = entry.path();
            return !aside.empty() && std::filesystem::exists(settings);
        },
        30s))
        << logText();
    EXPECT_EQ(testing_support::readFile(aside), std::string(bytes.begin(), bytes.end()));
    nlohmann::json rewritten;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            try {
                rewritten = nlohmann::json::from_ubjson(testing_support::readFile(settings));
                return rewritten.is_object();
            } catch (const std::exception&) {
                return false;  // not written whole yet
            }
        },
        30s));
    EXPECT_TRUE(rewritten.at("IsStopped").get<bool>());
    EXPECT_FALSE(rewritten.at("IsFirstRun").get<bool>());
    EXPECT_FALSE(program.pageShown("onboarding.html"));
    program.signal(SIGTERM);
    EXPECT_TRUE(program.wait(20s).has_value());
    EXPECT_NE(logText().find("Failed to load settings: v: "), std::string::npos) << logText();
}

}  // namespace
