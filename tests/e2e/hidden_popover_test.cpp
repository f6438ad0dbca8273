// The real program signed in with its popover hidden: the engine throttles the timers of a hidden
// view, and the entries of every period that passed must still be stored and sent.
#include "tests/e2e/Launcher.h"
#include "tests/e2e/StoredEntries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr long long kEntriesPerPeriod = 100;
constexpr double kPeriodSeconds = ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS;

class HiddenPopoverTest : public ::testing::Test {
  protected:
    void TearDown() override {
        const auto log = home.find("log.txt");
        if (HasFailure() && !log.empty())
            std::cout << "log.txt:\n" << testing_support::readFile(log) << std::endl;
    }

    json value(const e2e::Program& program, const std::string& script,
               const std::string& page = "popover.html") const {
        const json answer = program.eval(page, script);
        EXPECT_TRUE(answer.value("ok", false)) << script << ": " << answer.dump();
        return answer.value("value", json());
    }

    long long storedEntries() const { return e2e::storedEntries(home); }

    // Entries the stand-in backend took.
    long long receivedEntries() const {
        long long total = 0;
        for (const auto& request : backend.requests("/sweepstakes/add-entries")) {
            const json body = json::parse(request.value("body", std::string()), nullptr, false);
            if (body.is_object()) total += body.value("points", 0LL);
        }
        return total;
    }

    e2e::Home home;
    e2e::Backend backend;
};

TEST_F(HiddenPopoverTest, EveryPeriodThatPassedWhileHiddenIsStoredAndSentOnce) {
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    value(program, "setTimeout(function () { external.endOnboarding(); }, 0), true", "onboarding.html");
    ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
    ASSERT_TRUE(e2e::waitUntil([&] { return value(program, "document.readyState") == "complete"; }, 10s));

    // Signed in through the page's own form, with the partner on top.
    value(program, "document.getElementById('partner-input').value = '424242'; logInClicked(), true");
    ASSERT_EQ(value(program, "isUserLoggedIn"), true)
        << value(program, "document.getElementById('login-error-msg').textContent");
    ASSERT_EQ(value(program, "JSON.parse(external.fetchTicketsSummary()).updateSec"),
              static_cast<int>(kPeriodSeconds));
    // The first period credited: the node runs and the page counts.
    ASSERT_TRUE(e2e::waitUntil([&] { return storedEntries() > 0; }, 30s, 200ms)) << "no entries stored";

    // No tray and no window manager on the test display: the item hides the popover.
    ASSERT_TRUE(program.chooseFromMenu("Hide Window")) << program.windows().dump();
    ASSERT_TRUE(e2e::waitUntil([&] { return !program.pageShown("popover.html"); }, 5s));
    const auto hiddenAt = std::chrono::steady_clock::now();
    const long long atHide = storedEntries();

    // Six periods hidden.
    const auto hiddenFor = std::chrono::duration<double>(6 * kPeriodSeconds);
    while (std::chrono::steady_clock::now() - hiddenAt < hiddenFor) std::this_thread::sleep_for(200ms);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - hiddenAt).count();
    const long long atEnd = storedEntries();
    EXPECT_FALSE(program.pageShown("popover.html"));

    // Those of every period that ended while hidden (floor or ceil of the periods, by where the
    // period stood at the hide), less at most the last one, whose fire may still be due.
    const double periods = elapsed / kPeriodSeconds;
    const long long credited = (atEnd - atHide) / kEntriesPerPeriod;
    const std::string account = std::to_string(credited) + " periods credited in " + std::to_string(elapsed) +
                                " s hidden (" + std::to_string(periods) + " periods)";
    std::cout << account << std::endl;
    EXPECT_GE(credited, static_cast<long long>(std::floor(periods)) - 1) << account;
    EXPECT_LE(credited, static_cast<long long>(std::ceil(periods))) << account;
    EXPECT_EQ((atEnd - atHide) % kEntriesPerPeriod, 0);
    program.screenshot("HiddenPopoverTest-hidden");

    EXPECT_TRUE(program.chooseFromMenu("Quit Orbelin")) << program.windows().dump();
    EXPECT_EQ(program.wait(20s), 0);
    // The backend took each stored entry once.
    EXPECT_EQ(receivedEntries(), storedEntries());
}

}  // namespace
