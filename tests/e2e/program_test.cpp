// The real program under the test display, in a temporary home, against the stand-in backend.
#include "platform/registry/Registry.h"
#include "tests/e2e/Launcher.h"
#include "tests/e2e/StoredEntries.h"
#include "tests/support/Deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
  protected:
    void TearDown() override {
        platform::registry::setStoreDirectoryForTesting({});
        home.showLog(HasFailure());
    }

    std::string caseName() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
    void shot(const e2e::Program& program, const std::string& step) const {
        program.screenshot(caseName() + "-" + step);
    }

    // Runs a page call; the value it answered (fails the test on a script error).
    json call(const e2e::Program& program, const std::string& page, const std::string& script) const {
        const json answer = program.eval(page, script);
        EXPECT_TRUE(answer.value("ok", false)) << script << ": " << answer.dump();
        return answer.value("value", json());
    }
    // A page call whose answer is JSON text.
    json callJson(const e2e::Program& program, const std::string& script) const {
        const json text = call(program, "popover.html", script);
        return text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : json();
    }

    // After an exit the registry stays and its lock file does not.
    void expectNoRegistryLock() const {
        EXPECT_TRUE(std::filesystem::exists(home.registryDir() / "registry.json"));
        EXPECT_FALSE(std::filesystem::exists(home.registryDir() / "registry.json.lock"));
    }

    // First run up to the shown popover.
    void passOnboarding(e2e::Program& program) {
        ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
        shot(program, "onboarding");
        call(program, "onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
        ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
        shot(program, "popover");
    }

    std::optional<int> quitFromMenu(e2e::Program& program) {
        EXPECT_TRUE(program.chooseFromMenu("Quit Orbelin")) << program.windows().dump();
        return program.wait(20s);
    }

    // A whole first run, so the home holds the program's files.
    void completeFirstRun() {
        e2e::Program program(home);
        ASSERT_NO_FATAL_FAILURE(passOnboarding(program));
        ASSERT_EQ(quitFromMenu(program), 0);
    }

    long long scalar(const std::string& sql) const { return e2e::storedNumber(home, sql); }

    // The saved settings (binary JSON); null when absent or unreadable.
    json settings() const {
        const auto path = home.find("config.dat");
        if (path.empty()) return nullptr;
        const std::string bytes = testing_support::readFile(path);
        return json::from_ubjson(bytes, true, false);
    }
    bool stoppedSaved(bool stopped) const {
        const json saved = settings();
        return saved.is_object() && saved.value("IsStopped", !stopped) == stopped;
    }

    // The page's own pause state, once its switch was set by the program.
    bool pageShowsPaused(const e2e::Program& program, bool paused) const {
        return e2e::waitUntil(
            [&] { return program.eval("popover.html", "isTolvanePaused").value("value", json()) == paused; },
            5s, 100ms);
    }

    void installDemoOffer() {
        platform::registry::setStoreDirectoryForTesting(home.registryDir());
        platform::registry::HKEY key = nullptr;
        ASSERT_EQ(platform::registry::RegCreateKeyExW(
                      platform::registry::HKEY_CURRENT_USER, L"Software\\OrbelinDemo\\DemoVpn", 0, nullptr, 0,
                      platform::registry::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  platform::registry::ERROR_SUCCESS);
        platform::registry::RegCloseKey(key);
    }

    e2e::Home home;
    e2e::Backend backend;
};

TEST_F(ProgramTest, FirstRunShowsOnboardingThenReportsFirstRunAndShowsThePopover) {
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    EXPECT_FALSE(program.pageShown("popover.html"));
    shot(program, "onboarding");
    EXPECT_TRUE(backend.events("FirstRun").empty());

    call(program, "onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
    EXPECT_TRUE(e2e::waitUntil([&] { return !backend.events("FirstRun").empty(); }, 20s, 100ms));
    ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
    EXPECT_FALSE(program.pageShown("onboarding.html"));
    EXPECT_EQ(program.window("popover.html").value("title", std::string()), "Orbelin");
    shot(program, "popover");
}

TEST_F(ProgramTest, SignedInUserEarnsEntriesPointsAndAnOfferOnceThenPauses) {
    e2e::Program program(home);
    ASSERT_NO_FATAL_FAILURE(passOnboarding(program));

    // Sign in with a partner whose login pattern takes digits.
    const json partners = callJson(program, "external.getPartners()");
    ASSERT_TRUE(partners.is_array() && !partners.empty()) << partners.dump();
    std::string partnerId;
    for (const auto& partner : partners)
        if (partner.dump().find("[[:digit:]]+") != std::string::npos || partnerId.empty())
            partnerId = partner.value("id", partner.value("Id", std::string()));
    ASSERT_FALSE(partnerId.empty()) << partners.dump();
    const json refused = callJson(program, "external.logIn('not digits', " + json(partnerId).dump() + ")");
    EXPECT_EQ(refused.value("success", true), false) << refused.dump();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Users WHERE UserName = 'not digits'"), 0);
    // The page's own sign-in: the partner's input and the Log In button's function.
    call(program, "popover.html",
         "document.getElementById('partner-input').value = '424242'; logInClicked(), true");
    EXPECT_EQ(call(program, "popover.html", "isUserLoggedIn"), true)
        << call(program, "popover.html", "document.getElementById('login-error-msg').textContent");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Users WHERE UserName = '424242'"), 1);
    shot(program, "signed-in");

    // One entry period reported by the page: entries and points stored, and sent.
    // The page's countdown of the test build's short period runs out (the node must be running
    // for the report to count).
    const bool credited = e2e::waitUntil(
        [&] { return scalar("SELECT COALESCE(SUM(DailyEntries), 0) FROM Entries") > 0; }, 20s, 200ms);
    EXPECT_TRUE(credited) << "no entries stored";
    // The page shows what was stored.
    const auto shownNumber = [&](const char* id) {
        const json text =
            call(program, "popover.html", std::string("document.getElementById('") + id + "').textContent");
        return text.is_string() ? std::atof(text.get<std::string>().c_str()) : 0.0;
    };
    EXPECT_GT(shownNumber("tickets-count"), 0);
    EXPECT_GT(shownNumber("points-counter"), 0);
    EXPECT_GT(scalar("SELECT COALESCE(SUM(Points), 0) FROM Session"), 0);
    EXPECT_TRUE(
        e2e::waitUntil([&] { return !backend.requests("/sweepstakes/add-entries").empty(); }, 10s, 100ms));
    EXPECT_FALSE(backend.events("PostbackRequest").empty());
    shot(program, "tick");

    // The demo offer's program gets installed while the program runs (an offer installed before
    // the start is not offered): credited once, refused the second time.
    const json offers = callJson(program, "external.getNewOffers()");
    ASSERT_NE(offers.dump().find("demo-offer-1"), std::string::npos) << offers.dump();
    installDemoOffer();
    const auto postbacks = backend.events("PostbackRequest").size();
    const json first = callJson(program, "external.claimOffer('demo-offer-1')");
    EXPECT_EQ(first.value("success", false), true) << first.dump();
    // The postback follows the answer, from the outbox.
    EXPECT_TRUE(e2e::waitUntil([&] { return backend.events("PostbackRequest").size() == postbacks + 1; }, 10s,
                               100ms));
    EXPECT_NE(callJson(program, "external.getClaimedOffers()").dump().find("demo-offer-1"),
              std::string::npos);
    const json second = callJson(program, "external.claimOffer('demo-offer-1')");
    EXPECT_EQ(second.value("success", true), false) << second.dump();
    EXPECT_EQ(backend.events("PostbackRequest").size(), postbacks + 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Offers WHERE Id = 'demo-offer-1' AND UserId IS NOT NULL"), 1);
    EXPECT_TRUE(e2e::waitUntil([&] { return backend.events("OfferClaimed").size() == 1; }, 10s, 100ms));
    shot(program, "claimed");

    // Pause: the page shows it, and the setting is saved.
    EXPECT_TRUE(stoppedSaved(false));
    call(program, "popover.html", "external.togglePausing(), true");
    EXPECT_TRUE(e2e::waitUntil([&] { return stoppedSaved(true); }, 5s)) << settings().dump();
    EXPECT_TRUE(pageShowsPaused(program, true));
    shot(program, "paused");
    EXPECT_EQ(quitFromMenu(program), 0);
    EXPECT_TRUE(stoppedSaved(true)) << settings().dump();

    // Resumed in the next run.
    e2e::Program again(home);
    ASSERT_TRUE(again.waitShown("popover.html"));
    EXPECT_TRUE(pageShowsPaused(again, true));
    // This time through the menu's item.
    EXPECT_TRUE(again.chooseFromMenu("Unpause Orbelin")) << again.windows().dump();
    EXPECT_TRUE(e2e::waitUntil([&] { return stoppedSaved(false); }, 5s)) << settings().dump();
    EXPECT_TRUE(pageShowsPaused(again, false));
    shot(again, "resumed");
    EXPECT_EQ(quitFromMenu(again), 0);
}

// Shown at a drawing's end, the popover counts to the next drawing within moments, not after a
// minute's wait.
TEST_F(ProgramTest, AtTheDrawingsEndTheShownPopoverCountsToTheNextDrawing) {
    const auto unixNow = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    // Started after the demo promotion, so each is the first the backend lists while it runs. It
    // ends once the program has started and signed in, later on a busy machine, yet within the
    // minute the countdown shows as none left.
    const std::int64_t start = unixNow();
    const auto window = static_cast<std::int64_t>(30 * testing_support::expectedSlowdown());
    const std::int64_t end = start + std::min<std::int64_t>(57, window);
    backend.putPromotion({{"id", "ending"}, {"title", "100"}, {"start_ts", start}, {"end_ts", end}});
    backend.putPromotion({{"id", "next"}, {"title", "200"}, {"start_ts", end}, {"end_ts", end + 3 * 86400}});
    e2e::Program program(home);
    ASSERT_NO_FATAL_FAILURE(passOnboarding(program));
    call(program, "popover.html",
         "document.getElementById('partner-input').value = '424242'; logInClicked(), true");
    ASSERT_EQ(call(program, "popover.html", "isUserLoggedIn"), true);
    const auto shown = [&] {
        return call(program, "popover.html", "document.querySelector('.next-drawing-countdown').textContent");
    };
    ASSERT_LT(unixNow(), end - 2) << "the start took too long for the case";
    EXPECT_EQ(shown(), "00 : 00 : 00");
    // Days, hours and minutes of the next drawing, from the end on.
    const auto left = std::chrono::seconds(end + 10 - unixNow());
    const bool next = e2e::waitUntil([&] { return shown() == "02 : 23 : 59"; }, left, 100ms);
    EXPECT_TRUE(next) << shown() << " at " << unixNow() - end << " s after the end";
    shot(program, "next-drawing");
}

TEST_F(ProgramTest, QuitFromTheMenuSendsTheLastPingAndTheQuitEvent) {
    e2e::Program program(home);
    ASSERT_NO_FATAL_FAILURE(passOnboarding(program));
    ASSERT_TRUE(e2e::waitUntil([&] { return !backend.requests("/telemetry/ping").empty(); }, 10s, 100ms));
    const auto pingsBefore = backend.requests("/telemetry/ping").size();
    EXPECT_EQ(quitFromMenu(program), 0);
    expectNoRegistryLock();
    EXPECT_GT(backend.requests("/telemetry/ping").size(), pingsBefore);
    const auto quits = backend.events("Quit");
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0]["data"], json({{"button", "Main menu"}}));
}

// SIGTERM quits like the menu's Quit, whichever page window runs its loop.
class TerminationTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TerminationTest, EndsWithZeroAndTheLastPing) {
    const std::string page = GetParam();
    e2e::Program program(home);
    if (page == "popover.html") {
        ASSERT_NO_FATAL_FAILURE(passOnboarding(program));
    }
    ASSERT_TRUE(program.waitShown(page));
    ASSERT_TRUE(e2e::waitUntil([&] { return !backend.requests("/telemetry/ping").empty(); }, 10s, 100ms));
    const auto pingsBefore = backend.requests("/telemetry/ping").size();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(20s), 0) << program.windows().dump();
    expectNoRegistryLock();
    EXPECT_GT(backend.requests("/telemetry/ping").size(), pingsBefore);
}

INSTANTIATE_TEST_SUITE_P(AtPage, TerminationTest, ::testing::Values("popover.html", "onboarding.html"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             const std::string name = param.param;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(ProgramTest, SecondInstanceExitsWithMinusOneAndLeavesTheFirstRunning) {
    e2e::Program first(home);
    ASSERT_NO_FATAL_FAILURE(passOnboarding(first));
    const json settingsOfFirst = settings();
    ASSERT_TRUE(settingsOfFirst.is_object());
    e2e::Program second(home);
    EXPECT_EQ(second.wait(30s), 255);
    // The refused instance saves nothing over the first one's settings.
    EXPECT_EQ(settings(), settingsOfFirst);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(first.pageShown("popover.html")) << first.windows().dump();
    EXPECT_FALSE(backend.events("MultiInstance").empty());
    shot(first, "first-still-shown");
}

TEST_F(ProgramTest, PopoverHidesWhenItLosesTheFocusAndItsMenuItemShowsItAgain) {
    e2e::Program program(home);
    ASSERT_NO_FATAL_FAILURE(passOnboarding(program));
    ASSERT_EQ(program.command("focus-out popover.html"), "ok");
    EXPECT_TRUE(e2e::waitUntil([&] { return !program.pageShown("popover.html"); }, 5s));
    shot(program, "hidden");
    // The page's menu names its first item for a shown popover (hidden where there is no tray and
    // no window manager); for a hidden one the same command shows it again.
    EXPECT_TRUE(program.chooseFromMenu("Hide Window")) << program.windows().dump();
    EXPECT_TRUE(program.waitShown("popover.html", 5s));
    shot(program, "shown-again");
    EXPECT_EQ(quitFromMenu(program), 0);
}

// Started at login where nothing would bring a hidden window back (the test display has no tray
// and no window manager), the popover is shown: hidden, it would leave the user nothing to see.
// Where a tray or a taskbar holds it, it starts there (the window tests of the tray).
TEST_F(ProgramTest, StartedAtLoginWhereNothingHoldsAHiddenWindowShowsThePopover) {
    ASSERT_NO_FATAL_FAILURE(completeFirstRun());
    e2e::Program program(home, {"--autorun"});
    EXPECT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
    shot(program, "shown");
    EXPECT_EQ(quitFromMenu(program), 0);
}

// The error box closes by its button or when it loses the focus; start-up then ends with -1.
class CorruptedDatabaseTest : public ProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CorruptedDatabaseTest, ShowsTheErrorBoxAndExitsWithMinusOne) {
    ASSERT_NO_FATAL_FAILURE(completeFirstRun());
    const auto database = home.find("data.db");
    ASSERT_FALSE(database.empty());
    std::ofstream(database, std::ios::trunc) << std::string(4096, 'x');

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("errorbox.html")) << program.windows().dump();
    shot(program, "errorbox");
    EXPECT_FALSE(program.pageShown("popover.html"));
    if (GetParam()) {
        call(program, "errorbox.html",
             "setTimeout(function () { document.getElementById('ok').click(); }, 0), true");
    } else {
        EXPECT_EQ(program.command("focus-out errorbox.html"), "ok");
    }
    EXPECT_EQ(program.wait(20s), 255);
    const auto log = home.find("log.txt");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(testing_support::readFile(log).find("failed to init DB, code: "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ClosedBy, CorruptedDatabaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("OkButton") : std::string("FocusLoss");
                         });

// Settings that do not read are set aside, and the program starts afresh: at every start, not
// only the first after the damage.
class CorruptedSettingsTest : public ProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorruptedSettingsTest, StartAFreshFirstRun) {
    const std::string damaged = GetParam() == std::string("Nested")
                                    ? std::string(30000, '[') + std::string(30000, ']')
                                    : std::string("{not settings");
    ASSERT_NO_FATAL_FAILURE(completeFirstRun());
    const auto settings = home.find("config.dat");
    ASSERT_FALSE(settings.empty());
    std::ofstream(settings, std::ios::trunc | std::ios::binary) << damaged;

    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    shot(program, "onboarding-again");
    std::vector<std::string> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(settings.parent_path()))
        if (entry.path().filename().string().rfind("config.dat.corrupt-", 0) == 0)
            setAside.push_back(testing_support::readFile(entry.path()));
    EXPECT_EQ(setAside, std::vector<std::string>{damaged});
}

INSTANTIATE_TEST_SUITE_P(Settings, CorruptedSettingsTest, ::testing::Values("Text", "Nested"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

}  // namespace
