/*
 * Tests DailyReporter, which sends at most one telemetry ping per call to sendDailyReport and only
 * when strictly more than a day has passed since the time kept in Settings. It builds on the
 * EngineTest fixture's store, telemetry recorder and fake clock, with a Settings file in the
 * sandbox and a fake node. A report holds the user name, partner id, points, login flag, a node
 * state word and the sessions in its window. A report time in the future counts as now, and a
 * failed sessions query still lets the report go out.
 */
#include "app/core/DailyReporter.h"

#include "app/core/Settings.h"
#include "tests/app/core/EngineFixture.h"
#include "utils/Paths.h"

#include <gtest/gtest.h>

namespace {

using engine_testing::EngineTest;
using engine_testing::FakeNode;
using nlohmann::json;

class DailyReporterTest : public EngineTest {
  protected:
    // The reporter uses the fixture's store, telemetry and fake clock, so tests move time with
    // fakeClock and read sent pings from telemetry.
    void SetUp() override {
        EngineTest::SetUp();
        settingsPath = utils::pathToWide(sandbox / "config.dat");
        settings = std::make_shared<app::Settings>(settingsPath);
        reporter = std::make_unique<app::DailyReporter>(settings, node, store, telemetry, fakeClock.clock());
    }

    // Inserts a Session row with a local-time text start. The user is created once, on first use,
    // so every session shares one user.
    void addSession(std::int64_t startedAt, std::int64_t activeTime) {
        const std::string text = store_testing::localText(startedAt);
        if (userId == 0) userId = makeUser().ID;
        *raw << "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES (?, ?, ?)",
            Poco::Data::Keywords::bind(text), Poco::Data::Keywords::bind(activeTime),
            Poco::Data::Keywords::bind(userId), Poco::Data::Keywords::now;
    }

    std::uint32_t userId = 0;
    std::wstring settingsPath;
    std::shared_ptr<app::Settings> settings;
    std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
    std::unique_ptr<app::DailyReporter> reporter;
};

TEST_F(DailyReporterTest, ReportOnlyAfterMoreThanADay) {
    struct Case {
        std::int64_t sinceLast;
        bool sent;
        bool storedNow;  // the time kept afterwards is now (else the one before)
    };
    // Exactly 86400 s does not trigger a report; 86401 s does. A last time 5000 s in the future
    // sends nothing but resets the stored time to now.
    for (const Case& c : {Case{0, false, false}, Case{86399, false, false}, Case{86400, false, false},
                          Case{86401, true, true}, Case{-5000, false, true}, Case{10 * 86400, true, true}}) {
        SCOPED_TRACE(c.sinceLast);
        telemetry->dailyPings.clear();
        const std::int64_t last = fakeClock.unixNow() - c.sinceLast;
        settings->setLastDailyReport(last);
        const std::int64_t tick = 600;
        reporter->sendDailyReport("1234", "p1", 3.0, true, tick);
        EXPECT_EQ(telemetry->dailyPings.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(settings->getLastDailyReport(), c.storedNow ? fakeClock.unixNow() : last);
    }
}

// A stored time ten days ahead is replaced by now, so the next report is due one day later rather
// than ten.
TEST_F(DailyReporterTest, ATimeInTheFutureCountsAsNow) {
    // The clock ran ten days ahead at the last report and came back.
    settings->setLastDailyReport(fakeClock.unixNow() + 10 * 86400);
    reporter->sendDailyReport("1234", "p1", 3.0, true, 600);
    EXPECT_TRUE(telemetry->dailyPings.empty());

    // A day and a second later the report goes, not ten days later.
    fakeClock.advance(86401);
    reporter->sendDailyReport("1234", "p1", 3.0, true, 600);
    EXPECT_EQ(telemetry->dailyPings.size(), 1u);
}

TEST_F(DailyReporterTest, ReportCarriesSessionsOfTheWindowUserAndNodeState) {
    const std::int64_t last = fakeClock.unixNow() - 2 * 86400;
    settings->setLastDailyReport(last);
    // With a tick of 600, the window starts at last − 601. The session at last − 601 is counted
    // and the one at last − 602 is not.
    addSession(last - 602, 10);  // before the window
    addSession(last - 601, 20);  // the window's first second
    addSession(last + 100, 30);

    const std::int64_t tick = 600;
    reporter->sendDailyReport("1234", "p1", 42.5, true, tick);

    ASSERT_EQ(telemetry->dailyPings.size(), 1u);
    const json& report = telemetry->dailyPings[0];
    EXPECT_EQ(report["activeUserName"], "1234");
    EXPECT_EQ(report["activePartnerId"], "p1");
    EXPECT_EQ(report["totalPoints"], 42.5);
    EXPECT_EQ(report["isLoggedIn"], true);
    EXPECT_EQ(report["tolvaneStatus"], "Active");
    ASSERT_EQ(report["sessions"].size(), 2u);
    EXPECT_EQ(report["sessions"][0]["activeTime"], 20);
    EXPECT_EQ(report["sessions"][1]["activeTime"], 30);
    // The report has exactly six keys.
    EXPECT_EQ(report.size(), 6u);

    // The time of the report is saved.
    settings.reset();
    reporter.reset();
    // A new Settings reads the file back after the others are released, showing the report time
    // was written to disk.
    app::Settings reloaded(settingsPath);
    reloaded.loadOrMigrate();
    EXPECT_EQ(reloaded.getLastDailyReport(), fakeClock.unixNow());
}

TEST_F(DailyReporterTest, NodeStateWords) {
    struct Case {
        bool available;
        bool running;
        const char* word;
    };
    // Available and running gives "Active", available but not running gives "Paused", and not
    // available gives "Idle" whatever the running flag is.
    for (const Case& c : {Case{true, true, "Active"}, Case{true, false, "Paused"}, Case{false, true, "Idle"},
                          Case{false, false, "Idle"}}) {
        node->available = c.available;
        node->running = c.running;
        // The last time is set back before each call, so every iteration is past the one-day mark.
        settings->setLastDailyReport(fakeClock.unixNow() - 86401);
        reporter->sendDailyReport("", "", 0.0, false, 0);
        ASSERT_FALSE(telemetry->dailyPings.empty());
        EXPECT_EQ(telemetry->dailyPings.back()["tolvaneStatus"], c.word);
        EXPECT_EQ(telemetry->dailyPings.back()["isLoggedIn"], false);
        EXPECT_EQ(telemetry->dailyPings.back()["activeUserName"], "");
    }
}

TEST_F(DailyReporterTest, WithoutTelemetryNothingIsRecorded) {
    // With null telemetry, nothing is sent and the last report time stays where it was.
    app::DailyReporter silent(settings, node, store, nullptr, fakeClock.clock());
    const std::int64_t last = fakeClock.unixNow() - 90000;
    settings->setLastDailyReport(last);
    silent.sendDailyReport("1234", "p1", 1.0, true, 600);
    EXPECT_EQ(settings->getLastDailyReport(), last);
}

TEST_F(DailyReporterTest, FailedSessionsQueryStillReports) {
    // With the store broken, the report still goes out with an empty sessions array, and the time
    // is advanced to now.
    breakStore();
    settings->setLastDailyReport(fakeClock.unixNow() - 90000);
    reporter->sendDailyReport("1234", "p1", 1.0, true, 600);
    ASSERT_EQ(telemetry->dailyPings.size(), 1u);
    EXPECT_EQ(telemetry->dailyPings[0]["sessions"], json::array());
    EXPECT_EQ(settings->getLastDailyReport(), fakeClock.unixNow());
}

}  // namespace
