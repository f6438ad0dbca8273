// The popover's page handlers called as the bridge calls them, over the real store, engines and
// the SDK stand-in; no window is needed.

#include "app/core/SweepstakesEngine.h"
#include "common/ActivityApi.h"
#include "common/ConfigApi.h"
#include "platform/ui/MessageQueue.h"
#include "tests/app/core/FakeHttpClient.h"
#include "tests/app/shell/PopoverFixture.h"
#include "utils/registry/RegKey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace popover_testing;
using nlohmann::json;
using platform::log::Severity;
using webview::Variant;

// Sums ActiveTime over every Session row by querying the database directly, so the tests see what
// was stored rather than anything held in memory. The coalesce makes a table with no rows read as
// 0 instead of NULL.
std::int64_t totalActiveTime(Poco::Data::Session& raw) {
    std::int64_t seconds = 0;
    raw << "SELECT coalesce(sum(ActiveTime), 0) FROM Session", Poco::Data::Keywords::into(seconds),
        Poco::Data::Keywords::now;
    return seconds;
}

// Polls up to 200 times, 10 ms apart, which is about two seconds. Each try loads a fresh Settings
// object from the file, and the result is true once it reads the expected stopped flag. It returns
// false if the file never appears or never holds that value in time.
bool storedStopped(const std::filesystem::path& file, bool expected) {
    // The save runs on its own thread: read the file back until it holds the value.
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(file)) {
            app::Settings reread(file.wstring());
            reread.disableSave();
            reread.loadOrMigrate();
            if (reread.isStopped() == expected) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The offer tests count a program as installed when a key exists under the current user's Vendors
// path. The assertion returns only from this helper, so the calling test keeps running after
// recording the fatal failure.
void install(const std::string& id) {
    utils::registry::RegKey key("HKEY_CURRENT_USER\\Software\\Vendors\\" + id,
                                platform::registry::KEY_WRITE | platform::registry::KEY_READ);
    ASSERT_TRUE(key.isOpen());
}

using PopoverHandlersTest = PopoverTest;

// Dispatch ids follow registration order: chartScaleChanged must get 100003, and the 34th name,
// finishKestroSignup, must get 100036. Inserting a name anywhere but the end shifts every later
// id.
TEST_F(PopoverHandlersTest, RegistersTheThirtyFourNamesInOrder) {
    // The page's names in their order of registration, after the base's three.
    const wchar_t* const names[] = {L"chartScaleChanged",
                                    L"handleIntervalElapsed",
                                    L"fetchTicketsSummary",
                                    L"fetchSweepstakesSummary",
                                    L"fetchPointsSummary",
                                    L"getMiningStatus",
                                    L"isGraphicsCardInstalled",
                                    L"logIn",
                                    L"logOut",
                                    L"isLoggedIn",
                                    L"openTab",
                                    L"showBandwidthUsage",
                                    L"showCpuUsage",
                                    L"showGpuUsage",
                                    L"showMemoryUsage",
                                    L"showMenu",
                                    L"togglePausing",
                                    L"updateResourceUsageChart",
                                    L"enableComputations",
                                    L"getPowerUpsInfo",
                                    L"getWeeklyWinPoints",
                                    L"getUsers",
                                    L"getPartners",
                                    L"getClaimedOffers",
                                    L"getNewOffers",
                                    L"claimOffer",
                                    L"claimAfterLogin",
                                    L"getLoginNotificationInfo",
                                    L"sendShownOfferEvent",
                                    L"goToPartnerWebPage",
                                    L"getUpdateStatus",
                                    L"downloadUpdate",
                                    L"shouldShowKestroSignupNotification",
                                    L"finishKestroSignup"};
    auto& view = make();
    std::int32_t id = 100003;
    for (const wchar_t* name : names) {
        SCOPED_TRACE(utils::toUtf8(name));
        EXPECT_EQ(view.getIdOfName(name), id++);
    }
    // 3 + 34 = 37 handlers in all, so a page name registered beyond this list also fails the test.
    EXPECT_EQ(view.handlerCount(), 3u + std::size(names));
}

// With a user signed in, a session started and the node running, one 600-second interval is worth
// 100 tickets. The test then checks which of those counts survive a logout.
TEST_F(PopoverHandlersTest, TicketsSummaryKeepsTheCountsOfASignedOutUserButNotTheTotal) {
    auto& view = make();
    ASSERT_TRUE(signIn("1234"));
    ASSERT_TRUE(bonus->startSession());
    settle();
    initializeNode(true);
    view.invoke(L"handleIntervalElapsed", {Variant::i4(600)});

    const json in = parse(view.invoke(L"fetchTicketsSummary"));
    ASSERT_TRUE(in.is_object()) << in;
    std::vector<std::string> keys;
    // nlohmann::json objects keep their keys sorted, so this compares both the exact key set and
    // its alphabetical order.
    for (const auto& [key, value] : in.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"count", "thisWeek", "today", "total", "updateSec", "yesterday"}));
    // updateSec reports the engine's entries period, and one full 600-second period credits 100 to
    // count, today and total alike.
    EXPECT_EQ(in["updateSec"], 600);
    EXPECT_EQ(in["count"], 100);
    EXPECT_EQ(in["today"], 100);
    EXPECT_EQ(in["total"], 100);

    ASSERT_TRUE(app::UsersManager::instance().logout());
    const json out = parse(view.invoke(L"fetchTicketsSummary"));
    EXPECT_EQ(out["today"], 100);
    EXPECT_EQ(out["thisWeek"], 100);
    // The day and week counts stay at 100 after the logout, but total drops to 0. The integer
    // check matters because an equality test against 0 would also accept 0.0.
    EXPECT_EQ(out["total"], 0);
    EXPECT_TRUE(out["total"].is_number_integer());
}

TEST_F(PopoverHandlersTest, TicketsSummaryOfABrokenStoreIsEmptyTextAndAnErrorRecord) {
    auto& view = make();
    app::UsersManager::instance().resetForTesting();  // no repository: no current user at all
    const Variant result = view.invoke(L"fetchTicketsSummary");
    // Without a current user the handler answers with empty text, not a JSON object, and logs an
    // error instead.
    EXPECT_EQ(result.asUtf8(), "");
    EXPECT_TRUE(logs.contains(Severity::error, "No user"));
}

TEST_F(PopoverHandlersTest, TogglePausingTwiceRestoresNodePageAndSetting) {
    initializeNode(true);
    auto& view = make();
    const auto file = sandbox / "config.dat";

    // Starting from a running node, this call pauses both the node and the setting. The page is
    // called back once with true, the new paused state, and the tray item switches to the unpause
    // wording.
    view.invoke(L"togglePausing", {Variant::flag(false)});
    EXPECT_FALSE(node->isStartRequested());
    EXPECT_TRUE(settings->isStopped());
    ASSERT_EQ(view.pageCalls.size(), 1u);
    EXPECT_EQ(view.pageCalls[0].function, "togglePausing");
    EXPECT_EQ(view.pageCalls[0].arguments, std::vector<Variant>{Variant::flag(true)});
    // The setting changes in memory at once, while the file only catches up after the save, hence
    // the polling check.
    EXPECT_TRUE(storedStopped(file, true));
    EXPECT_EQ(view.trayMenu().item(app::ID_PAUSE)->text, "Unpause Orbelin");

    // With no argument at all the handler still toggles, back to running. The page is called with
    // false and the tray item reads "Pause" again.
    view.invoke(L"togglePausing", {});
    EXPECT_TRUE(node->isStartRequested());
    EXPECT_FALSE(settings->isStopped());
    ASSERT_EQ(view.pageCalls.size(), 2u);
    EXPECT_EQ(view.pageCalls[1].arguments, std::vector<Variant>{Variant::flag(false)});
    EXPECT_TRUE(storedStopped(file, false));
    EXPECT_EQ(view.trayMenu().item(app::ID_PAUSE)->text, "Pause Orbelin");
}

TEST_F(PopoverHandlersTest, EnableComputationsTogglesOnlyTowardsTheOtherState) {
    // Asking for the state already in force (enable while running, disable while stopped) changes
    // nothing and calls the page 0 times. Asking for the other state toggles once, with exactly 1
    // page call.
    const struct {
        bool stopped;
        bool enable;
        bool toggles;
    } cases[] = {{false, true, false}, {true, false, false}, {false, false, true}, {true, true, true}};
    initializeNode(true);
    auto& view = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stopped " << c.stopped << " enable " << c.enable);
        // Both the setting and the node are forced into the case's state before each call, so no
        // case depends on the one before it.
        settings->setStopped(c.stopped);
        if (c.stopped)
            node->stop();
        else
            node->start();
        view.pageCalls.clear();
        view.invoke(L"enableComputations", {Variant::flag(c.enable)});
        EXPECT_EQ(settings->isStopped(), c.toggles ? !c.stopped : c.stopped);
        // In every case, whether the node is asked to run follows the stopped setting.
        EXPECT_EQ(node->isStartRequested(), !settings->isStopped());
        EXPECT_EQ(view.pageCalls.size(), c.toggles ? 1u : 0u);
    }
    view.pageCalls.clear();
    // A call with no argument neither toggles nor calls the page.
    view.invoke(L"enableComputations", {});
    EXPECT_TRUE(view.pageCalls.empty());
}

// The cases pin a strtol-like reading. Leading spaces are skipped, a sign is honoured and trailing
// words are ignored. Text without digits, including empty text, gives 0, and an overflowing number
// is clamped to INT_MAX.
TEST_F(PopoverHandlersTest, ChartScaleIsTheLeadingIntegerOfTheText) {
    const struct {
        const wchar_t* text;
        int scale;
    } cases[] = {{L"3", 3},
                 {L"abc", 0},
                 {L"  4 weeks", 4},
                 {L"+5", 5},
                 {L"-2", -2},
                 {L"", 0},
                 {L"99999999999999999999", INT_MAX}};
    auto& view = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(utils::toUtf8(c.text));
        view.invoke(L"chartScaleChanged", {Variant::text(c.text)});
        EXPECT_EQ(view.chartScale(), c.scale);
    }
    // A call with no argument keeps the last scale, 2, rather than resetting it to 0.
    view.invoke(L"chartScaleChanged", {Variant::text(L"2")});
    view.invoke(L"chartScaleChanged", {});
    EXPECT_EQ(view.chartScale(), 2);
}

TEST_F(PopoverHandlersTest, ChartWithoutDataCallsNothingAndSaysSo) {
    auto& view = make();  // node never initialised: no statistics
    view.invoke(L"chartScaleChanged", {Variant::text(L"3")});
    // Even with a scale set, a refresh without statistics makes no page call.
    view.invoke(L"updateResourceUsageChart");
    EXPECT_TRUE(view.pageCalls.empty());
    EXPECT_TRUE(logs.contains(Severity::error, "No chart data"));
}

// The five periods, as the scale selector lists them.
std::vector<std::vector<Variant>> chartScaleOptions() {
    // Each option is its label as UTF-8 text followed by its period number, 1 for Hour up to 5 for
    // Year. These are the two arguments of each addChartScaleOption call.
    std::vector<std::vector<Variant>> options;
    for (const auto& [label, period] : {std::pair{"Hour", 1}, std::pair{"Day", 2}, std::pair{"Week", 3},
                                        std::pair{"Month", 4}, std::pair{"Year", 5}})
        options.push_back({Variant::textUtf8(label), Variant::i4(period)});
    return options;
}

// The page's chart buttons (its "USAGE" button among them) as well as the menu's chart items.
TEST_F(PopoverHandlersTest, ChartNamesShowTheirResourceAndTrackItsScreen) {
    // Each show handler sends five addChartScaleOption calls and then calls its own page function
    // once, with a single JSON-object text argument. Exactly one screen hit is recorded per call.
    initializeNode(true);
    auto& view = make();
    const struct {
        const wchar_t* name;
        const char* function;
        const char* screen;
    } cases[] = {{L"showCpuUsage", "showCpuUsage", "screen:Cpu"},
                 {L"showGpuUsage", "showGpuUsage", "screen:Gpu"},
                 {L"showMemoryUsage", "showMemoryUsage", "screen:Mem"},
                 {L"showBandwidthUsage", "showBandwidthUsage", "screen:Bandwidth"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // Page calls and hits are cleared per case, so the counts of six calls and one hit belong
        // to that case alone.
        view.pageCalls.clear();
        hits->clear();
        view.invoke(c.name, {Variant::flag(false)});
        ASSERT_EQ(view.pageCalls.size(), 6u);
        std::vector<std::vector<Variant>> options;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(view.pageCalls[i].function, "addChartScaleOption");
            options.push_back(view.pageCalls[i].arguments);
        }
        EXPECT_EQ(options, chartScaleOptions());
        EXPECT_EQ(view.pageCalls[5].function, c.function);
        ASSERT_EQ(view.pageCalls[5].arguments.size(), 1u);
        EXPECT_TRUE(json::parse(*view.pageCalls[5].arguments[0].asUtf8()).is_object());
        EXPECT_EQ(*hits, std::vector<std::string>{c.screen});
    }
    view.pageCalls.clear();
    // Once the node has statistics, a refresh produces exactly one updateChart call, unlike the
    // data-less case above.
    view.invoke(L"updateResourceUsageChart");
    ASSERT_EQ(view.pageCalls.size(), 1u);
    EXPECT_EQ(view.pageCalls[0].function, "updateChart");
}

// Active time is credited only while the node is available and running. Each call adds at most one
// entries period, and negative values add nothing.
TEST_F(PopoverHandlersTest, IntervalElapsedCreditsOnlyARunningNodeAndAtMostOnePeriod) {
    auto& view = make();
    ASSERT_TRUE(signIn("1234"));
    ASSERT_TRUE(bonus->startSession());

    view.invoke(L"handleIntervalElapsed", {Variant::i4(600)});  // node unavailable
    EXPECT_EQ(totalActiveTime(*raw), 0);

    initializeNode(false);  // available, paused
    view.invoke(L"handleIntervalElapsed", {Variant::i4(600)});
    EXPECT_EQ(totalActiveTime(*raw), 0);

    node->start();
    const struct {
        std::int32_t seconds;
        std::int64_t credited;
    } cases[] = {{600, 600}, {30, 30}, {-50, 0}, {5000, 600}, {INT32_MIN, 0}, {INT32_MAX, 600}};
    std::int64_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        view.invoke(L"handleIntervalElapsed", {Variant::i4(c.seconds)});
        expected += c.credited;
        EXPECT_EQ(totalActiveTime(*raw), expected);
    }
}

// The cap is the engine's entries period, whatever it is; the page learns it from the summary.
TEST_F(PopoverHandlersTest, IntervalElapsedCreditsUpToTheEntriesPeriodOfTheEngine) {
    // The fixture's bonus engine is replaced by one whose sweepstakes engine earns 100 entries per
    // 900 seconds. It is built before make(), so the view created next reports and applies that
    // period.
    app::BonusEngine::Users users{[] { return app::UsersManager::instance().getCurrentUser(); },
                                  [this] { return repo->getUsersCount(); }};
    bonus = std::make_shared<app::BonusEngine>(
        store,
        std::make_unique<app::SweepstakesEngine>(app::data::EntriesRate{900, 100}, makeApi(), store,
                                                 telemetry, queues.requests, outbox, fakeClock.clock()),
        makePoints(), nullptr, users, fakeClock.clock());
    settle();
    auto& view = make();
    ASSERT_TRUE(signIn("1234"));
    ASSERT_TRUE(bonus->startSession());
    settle();
    initializeNode(true);
    // The summary reports 900, the period of the engine just built.
    EXPECT_EQ(parse(view.invoke(L"fetchTicketsSummary"))["updateSec"], 900);
    view.invoke(L"handleIntervalElapsed", {Variant::i4(900)});
    settle();
    EXPECT_EQ(totalActiveTime(*raw), 900);
    EXPECT_EQ(parse(view.invoke(L"fetchTicketsSummary"))["today"], 100);
    // 5000 is capped at one 900-second period, so active time reaches 1800 and today's count
    // reaches 200, at 100 entries per full period.
    view.invoke(L"handleIntervalElapsed", {Variant::i4(5000)});
    settle();
    EXPECT_EQ(totalActiveTime(*raw), 1800);
    EXPECT_EQ(parse(view.invoke(L"fetchTicketsSummary"))["today"], 200);
}

TEST_F(PopoverHandlersTest, UpdateStatusOnlyForANewerVersionWithADownload) {
    // The cases place the running version at 0.17.0. As text, 0.9.9 would sort after 0.17.0, so
    // its false result shows the parts are compared as numbers. A newer version without a download
    // URL still counts as unavailable.
    const struct {
        const char* version;
        const char* url;
        bool available;
    } cases[] = {{"0.17.0", "https://d.test/s", false},
                 {"0.9.9", "https://d.test/s", false},
                 {"0.18.0", "", false},
                 {"0.17.1", "https://d.test/s", true},
                 {"0.18.0", "https://d.test/s", true},
                 {"0.17.10", "https://d.test/s", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.url);
        auto exchange = std::make_shared<client_testing::Exchange>();
        // Each case gets its own single reply, holding a config whose update section carries the
        // case's version and URL. A fresh provider fetches it, so the view made afterwards reads
        // only that case's update.
        exchange->replies.push_back(
            {200,
             json{{"distId", "d"}, {"config", {{"update", {{"version", c.version}, {"downloadUrl", c.url}}}}}}
                 .dump(),
             {}});
        provider = std::make_shared<app::ConfigurationProvider>();
        provider->setConfigApi(
            std::make_shared<common::ConfigApi>(
                std::make_unique<client_testing::FakeHttpClient>("https://config.test", exchange), "key",
                "anon"),
            "");
        provider->fetch("", "");
        auto& view = make();
        EXPECT_EQ(view.invoke(L"getUpdateStatus"), Variant::flag(c.available));
        hits->clear();
        view.invoke(L"downloadUpdate");
        // The URL is opened only when there is one, but the button-press event is recorded in
        // every case.
        EXPECT_EQ(view.opened, c.url[0] ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        EXPECT_EQ(*hits, std::vector<std::string>{"event:Buttons/Press/Download update"});
    }
}

TEST_F(PopoverHandlersTest, LogInAnswers) {
    const struct {
        const char* label;
        const wchar_t* userId;
        const char* partnerId;
        bool success;
        const char* error;
        const char* signedInAfter;  // the user name signed in afterwards
    } cases[] = {
        {"spaces trimmed", L"  1234 ", "p1", true, nullptr, "1234"},
        {"blank", L"   ", "p1", false, "Enter the ID", "1234"},
        {"pattern mismatch", L"abc", "p1", false, "Please insert a valid user ID", "1234"},
        {"unknown partner", L"555", "zz", false, "Unable to log in - please try again.", "1234"},
        {"already signed in", L"1234", "p1", true, nullptr, "1234"},
        {"another user", L"777", "p2", true, nullptr, "777"},
    };
    auto& view = make();
    // The cases run in order on one view, so each starts from whoever was signed in last. Every
    // failure leaves 1234 signed in, and signing in as 777 under p2 replaces them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const json answer =
            parse(view.invoke(L"logIn", {Variant::text(c.userId), Variant::textUtf8(c.partnerId)}));
        // success is always present, while error appears only on a failed answer.
        EXPECT_EQ(answer["success"], c.success) << answer;
        if (c.error)
            EXPECT_EQ(answer["error"], c.error) << answer;
        else
            EXPECT_FALSE(answer.contains("error")) << answer;
        const auto user = app::UsersManager::instance().getCurrentUser();
        EXPECT_TRUE(user->isSignedIn());
        EXPECT_EQ(user->UserName, c.signedInAfter);
        EXPECT_EQ(view.invoke(L"isLoggedIn"), Variant::flag(true));
    }
    // After logOut, isLoggedIn reads false and the points summary is a double zero.
    EXPECT_EQ(view.invoke(L"logOut"), Variant::flag(true));
    EXPECT_EQ(view.invoke(L"isLoggedIn"), Variant::flag(false));
    EXPECT_EQ(view.invoke(L"fetchPointsSummary"), Variant::r8(0.0));
}

TEST_F(PopoverHandlersTest, LogInOfTheActiveUserRestartsTheBonusSession) {
    auto& view = make();
    ASSERT_EQ(parse(view.invoke(L"logIn", {Variant::text(L"1234"), Variant::textUtf8("p1")}))["success"],
              true);
    const auto sessions = store_testing::countRows(*raw, "Session");
    // With the earlier sessions aged, signing in again as the same user must add exactly one
    // Session row.
    ageSessions();
    ASSERT_EQ(parse(view.invoke(L"logIn", {Variant::text(L"1234"), Variant::textUtf8("p1")}))["success"],
              true);
    EXPECT_EQ(store_testing::countRows(*raw, "Session"), sessions + 1);
}

TEST_F(PopoverHandlersTest, ClaimRoutesByTheUsersState) {
    offers->offers = std::vector<app::Offer>{makeOffer("o1", 50, "HKEY_CURRENT_USER\\Software\\Vendors\\o1"),
                                             makeOffer("o2", 70, "HKEY_CURRENT_USER\\Software\\Vendors\\o2"),
                                             makeOffer("o3", 90, "HKEY_CURRENT_USER\\Software\\Vendors\\o3")};
    auto& view = make();
    // Installed after the start: programs found installed at the start are not offered.
    install("o1");
    install("o2");
    install("o3");
    // Each claim passes the offer id as text and parses the JSON answer the page would receive.
    auto claim = [&](const char* id) { return parse(view.invoke(L"claimOffer", {Variant::textUtf8(id)})); };
    const std::string hint =
        "Please make sure you have Downloaded and Installed the app then try claiming the offer again.";

    // No user at all: kept for the next sign-in.
    EXPECT_EQ(claim("o1"), (json{{"success", true}}));
    EXPECT_EQ(hits->back(), "event:Offer/ClaimBeforeLogin/o1");

    ASSERT_EQ(parse(view.invoke(L"logIn", {Variant::text(L"1234"), Variant::textUtf8("p1")}))["success"],
              true);
    // On top of the onboarding bonus of the first sign-in.
    const double base = app::UsersManager::instance().getCurrentUser()->Points - 50;
    EXPECT_GE(base, 0);
    // The notification lists the one claim credited at this sign-in, o1, by its company.
    const json notified = parse(view.invoke(L"getLoginNotificationInfo"));
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0]["company"], "Company o1");

    // Signed in: credited at once.
    EXPECT_EQ(claim("o2"), (json{{"success", true}}));
    EXPECT_EQ(hits->back(), "event:Offer/Claim/o2");
    // The balance is base plus 50 for o1 and 70 for o2, which is base + 120.
    EXPECT_EQ(app::UsersManager::instance().getCurrentUser()->Points, base + 120);

    // A second claim and an unknown id fail with the hint; only a known offer names its address.
    EXPECT_EQ(claim("o2"),
              (json{{"success", false},
                    {"error",
                     hint + "\n\nGo to https://offers.example.test/o2 to download and install the app."}}));
    EXPECT_EQ(hits->back(), "event:Offer/Error/o2");
    // An id that matches no offer gets only the hint, with no address line.
    EXPECT_EQ(claim("nope"), (json{{"success", false}, {"error", hint}}));

    // Complete but signed out: stored without the user, credited at the next sign-in only.
    ASSERT_EQ(view.invoke(L"logOut"), Variant::flag(true));
    EXPECT_EQ(claim("o3"), (json{{"success", true}}));
    EXPECT_EQ(hits->back(), "event:Offer/ClaimBeforeLogin/o3");
    // While signed out, the stored user's points still stand at base + 120, because o3 is not yet
    // credited.
    EXPECT_EQ(repo->getUser("1234", "p1").Points, base + 120);
    ASSERT_EQ(parse(view.invoke(L"logIn", {Variant::text(L"1234"), Variant::textUtf8("p1")}))["success"],
              true);
    // Signing in adds o3's 90 points: 120 + 90 = 210.
    EXPECT_EQ(app::UsersManager::instance().getCurrentUser()->Points, base + 210);
    EXPECT_EQ(parse(view.invoke(L"getLoginNotificationInfo")).size(), 2u);
    // All three offers are now claimed, so none is left as new.
    EXPECT_EQ(parse(view.invoke(L"getClaimedOffers")).size(), 3u);
    EXPECT_EQ(parse(view.invoke(L"getNewOffers")), json::array());
}

TEST_F(PopoverHandlersTest, ListsAreArraysEvenWithoutOffers) {
    // With the offer list cleared, every list handler must still answer with an empty JSON array,
    // not null or empty text.
    offers->offers.reset();
    auto& view = make();
    EXPECT_EQ(parse(view.invoke(L"getNewOffers")), json::array());
    EXPECT_EQ(parse(view.invoke(L"getClaimedOffers")), json::array());
    EXPECT_EQ(parse(view.invoke(L"getLoginNotificationInfo")), json::array());
    EXPECT_EQ(parse(view.invoke(L"getUsers")), json::array());
    const json partners = parse(view.invoke(L"getPartners"));
    // Partners come from elsewhere, so two are still listed.
    ASSERT_EQ(partners.size(), 2u);
    EXPECT_EQ(partners[0]["id"], "p1");  // the default partner first
}

TEST_F(PopoverHandlersTest, OfferPageEventsAndPartnerPage) {
    auto& view = make();
    view.invoke(L"sendShownOfferEvent", {Variant::textUtf8("o9")});
    view.invoke(L"goToPartnerWebPage",
                {Variant::textUtf8("o9"), Variant::textUtf8("https://partner.test/x")});
    // Showing and clicking each record one event keyed by the offer id. The partner address is
    // opened exactly as given.
    EXPECT_EQ(*hits, (std::vector<std::string>{"event:Offer/Shown/o9", "event:Offer/Clicked/o9"}));
    EXPECT_EQ(view.opened, std::vector<std::string>{"https://partner.test/x"});
}

TEST_F(PopoverHandlersTest, KestroSignupOnlyForThatDistributionAndOnce) {
    const struct {
        const char* distId;
        bool shown;
    } cases[] = {{"kestro", true}, {"Kestro", false}, {"kestro ", false}, {"default", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distId);
        provider = std::make_shared<app::ConfigurationProvider>();
        provider->deserialize(json{{"distId", c.distId}, {"config", json::object()}});
        // The done flag is cleared for each case, so only the distribution id decides whether the
        // notification is shown.
        settings->setKestroSignupDone(false);
        auto& view = make();
        EXPECT_EQ(view.invoke(L"shouldShowKestroSignupNotification"), Variant::flag(c.shown));
    }
    ASSERT_TRUE(signIn("1234"));
    provider = std::make_shared<app::ConfigurationProvider>();
    provider->deserialize(json{{"distId", "kestro"}, {"config", json::object()}});
    auto& view = make();
    // Finishing records the setting and opens the provider's affiliate URL for the signed-in user,
    // 1234. Afterwards the notification is no longer shown, even for the matching distribution.
    view.invoke(L"finishKestroSignup");
    EXPECT_TRUE(settings->isKestroSignupDone());
    ASSERT_EQ(view.opened.size(), 1u);
    EXPECT_EQ(view.opened[0], provider->getKestroAffiliateUrl("1234"));
    EXPECT_EQ(view.invoke(L"shouldShowKestroSignupNotification"), Variant::flag(false));
}

TEST_F(PopoverHandlersTest, WeeklyWinPointsAndPowerUps) {
    auto& view = make();
    // With no one signed in: zero weekly points, a power-ups object with oneDayStreak, a
    // sweepstakes summary with reward, and a mining status of false.
    EXPECT_EQ(view.invoke(L"getWeeklyWinPoints"), Variant::integer(0));
    const json powerUps = parse(view.invoke(L"getPowerUpsInfo"));
    EXPECT_TRUE(powerUps.contains("oneDayStreak")) << powerUps;
    EXPECT_TRUE(parse(view.invoke(L"fetchSweepstakesSummary")).contains("reward"));
    EXPECT_EQ(view.invoke(L"getMiningStatus"), Variant::flag(false));
}

TEST_F(PopoverHandlersTest, WeeklyWinPointsAreTheRewardOnceThenZero) {
    auto& view = make();
    ASSERT_TRUE(signIn("1234"));  // partner p1: point rate 1.0
    ASSERT_TRUE(bonus->startSession());
    settle();
    EXPECT_EQ(view.invoke(L"getWeeklyWinPoints"), Variant::integer(0));
    // The sweepstake joined ("1000" points) has ended, and the backend names the user its winner.
    const std::int64_t now = fakeClock.unixNow();
    // The new promotion opens one hour from now and closes an hour later. Advancing the clock by
    // 3600 seconds brings it to its opening moment.
    setPromotions({engine_testing::promotion("s2", "250", now + 3600, now + 7200)});
    fakeClock.advance(3600);
    backend->replies[engine_testing::kWinners] = engine_testing::ok(json::array({{{"user", "1234"}}}));
    // The session is stopped, aged and started again, so the new session runs with the advanced
    // clock and the winners reply in place.
    bonus->stopSession();
    ageSessions();
    ASSERT_TRUE(bonus->startSession());
    settle();
    // The first read returns the 1000-point reward, and a second read returns 0, so the reward is
    // reported only once.
    EXPECT_EQ(view.invoke(L"getWeeklyWinPoints"), Variant::integer(1000));
    EXPECT_EQ(view.invoke(L"getWeeklyWinPoints"), Variant::integer(0));
}

// Commands of the menu and the keyboard, without a window.
TEST_F(PopoverHandlersTest, CommandsAndTheirEffects) {
    initializeNode(true);
    auto& view = make();
    const struct {
        unsigned id;
        std::string opened;
    } urls[] = {
        {app::ID_ABOUT, provider->getWebsiteUrl()},       {app::ID_FAQ, provider->getFaqUrl()},
        {app::ID_LICENSE, provider->getTermsUrl()},       {app::ID_PRIVACY, provider->getPrivacyPolicyUrl()},
        {app::ID_BUG_REPORT, provider->getFeedbackUrl()}, {app::ID_CONTACT_US, provider->getSupportUrl()}};
    // Each link command opens exactly the provider's URL for it and records exactly one hit.
    for (const auto& c : urls) {
        SCOPED_TRACE(c.id);
        view.opened.clear();
        hits->clear();
        view.process(platform::ui::WM_COMMAND, c.id);
        EXPECT_EQ(view.opened, std::vector<std::string>{c.opened});
        EXPECT_EQ(hits->size(), 1u);  // back to the previous screen
    }

    // The startup command enables running at startup and turns the tray item's text into its
    // opposite.
    view.process(platform::ui::WM_COMMAND, app::ID_RUN_AT_STARTUP);
    EXPECT_TRUE(startup->enabled);
    EXPECT_EQ(view.trayMenu().item(app::ID_RUN_AT_STARTUP)->text, "Don\u2019t run at startup");

    // The notification command flips the flag, whatever value it started with.
    const bool bgNotif = settings->getBgNotif();
    view.process(platform::ui::WM_COMMAND, app::ID_SHOW_NOTIFICATION);
    EXPECT_EQ(settings->getBgNotif(), !bgNotif);

    view.process(platform::ui::WM_COMMAND, app::ID_PAUSE);
    EXPECT_TRUE(settings->isStopped());
    EXPECT_FALSE(node->isStartRequested());

    // Available again: the page and the node follow the setting.
    view.pageCalls.clear();
    // While the setting is stopped, node-available only sends the page togglePausing and leaves
    // the node unrequested. Once the setting is cleared, the same command starts the node.
    view.process(platform::ui::WM_COMMAND, app::ID_NODE_AVAILABLE);
    EXPECT_EQ(view.functions(), std::vector<std::string>{"togglePausing"});
    EXPECT_FALSE(node->isStartRequested());
    settings->setStopped(false);
    view.process(platform::ui::WM_COMMAND, app::ID_NODE_AVAILABLE);
    EXPECT_TRUE(node->isStartRequested());

    view.pageCalls.clear();
    hits->clear();
    view.process(platform::ui::WM_COMMAND, app::ID_MEMORY_USAGE);
    ASSERT_EQ(view.pageCalls.size(), 6u);
    // The menu path sends the same five options as the page buttons. Each label is PeriodToString
    // of periods 1 to 5, paired with that number.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(view.pageCalls[i].function, "addChartScaleOption");
        EXPECT_EQ(view.pageCalls[i].arguments,
                  (std::vector<Variant>{
                      Variant::textUtf8(common::PeriodToString(static_cast<common::ChartPeriod>(i + 1))),
                      Variant::i4(i + 1)}));
    }
    EXPECT_EQ(view.pageCalls[5].function, "showMemoryUsage");
    EXPECT_EQ(*hits, std::vector<std::string>{"screen:Mem"});  // no going back

    view.pageCalls.clear();
    // The dashboard command makes exactly one page call, showRewards.
    view.process(platform::ui::WM_COMMAND, app::ID_SHOW_DASHBOARD);
    EXPECT_EQ(view.functions(), std::vector<std::string>{"showRewards"});

    // The owned clipboard copy of Ctrl+V reaches the page as text.
    view.pageCalls.clear();
    // Six bytes hold the five digits and the terminating zero.
    char* text = static_cast<char*>(std::malloc(6));
    std::memcpy(text, "98765", 6);
    view.process(platform::ui::WM_COMMAND, platform::ui::ID_PASTE_COMMAND,
                 reinterpret_cast<platform::ui::LPARAM>(text));
    ASSERT_EQ(view.pageCalls.size(), 1u);
    EXPECT_EQ(view.pageCalls[0].function, "pasteLoginId");
    // The pasted bytes reach the page as wide text.
    EXPECT_EQ(view.pageCalls[0].arguments, std::vector<Variant>{Variant::text(L"98765")});
}

}  // namespace

namespace {

TEST_F(PopoverHandlersTest, SuspendSendsALastPingAndResumePingsAgain) {
    const struct {
        platform::ui::WPARAM event;
        std::size_t pings;
    } cases[] = {
        {platform::ui::PBT_APMSUSPEND, 1}, {7, 1}, {platform::ui::PBT_APMRESUMEAUTOMATIC, 1}, {10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // A fresh exchange and reporter for each case make the request count belong to that case
        // alone.
        auto exchange = std::make_shared<client_testing::Exchange>();
        common::ActivityReporterParams params;
        params.anonId = "abcdef";
        params.productId = "orbelin";
        params.version = "0.17.0";
        params.sessionId = "s1";
        params.distId = "default";
        activity = std::make_shared<common::ActivityReporter>(
            params,
            std::make_shared<common::ActivityApi>(
                std::make_unique<client_testing::FakeHttpClient>("http://127.0.0.1:9", exchange), "k"));
        auto& view = make();
        view.process(platform::ui::WM_POWERBROADCAST, c.event);
        EXPECT_EQ(exchange->requests.size(), c.pings);
        view.process(platform::ui::WM_POWERBROADCAST,
                     platform::ui::PBT_APMSUSPEND);  // disarms before the end
        // The view is released before the reporter it was built with, and both are released before
        // the next case builds new ones.
        popover.reset();
        activity.reset();
    }
}

}  // namespace
