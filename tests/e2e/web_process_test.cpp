// The program's page windows and their web engine processes: the onboarding and the popover that
// follows it run in one web process, started with the program, and never in a second one; when it
// ends, the popover comes back in a new one and earning goes on. The page keeps the time that
// earns, so time the program was stopped must not be paid.
#include "tests/e2e/Launcher.h"
#include "tests/e2e/StoredEntries.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr long long kEntriesPerPeriod = 100;
constexpr double kPeriodSeconds = ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS;

class WebProcessTest : public ::testing::Test {
  protected:
    void TearDown() override { home.showLog(HasFailure()); }

    // The program's web processes (its network process is not one).
    static std::vector<pid_t> webProcesses(const e2e::Program& program) {
        std::vector<pid_t> found;
        for (const auto& [pid, name] : e2e::descendants(program.pid()))
            if (name.rfind("WebKitWebProces", 0) == 0) found.push_back(pid);
        return found;
    }

    // The page's own document loaded: until it commits, a view shows an empty one (no scripts)
    // under the page's address.
    // Kills the one web process as the kernel's out-of-memory killer does (SIGKILL); whether
    // one new one took its place.
    static bool killWebProcess(const e2e::Program& program) {
        const std::vector<pid_t> before = webProcesses(program);
        if (before.size() != 1 || kill(before.front(), SIGKILL) != 0) return false;
        return e2e::waitUntil(
            [&] {
                const std::vector<pid_t> now = webProcesses(program);
                return now.size() == 1 && now.front() != before.front();
            },
            20s);
    }

    static bool loaded(const e2e::Program& program, const std::string& page) {
        return e2e::waitUntil(
            [&] {
                return program.eval(page, "document.scripts.length > 0 && document.readyState")
                           .value("value", json()) == "complete";
            },
            20s);
    }

    static json value(const e2e::Program& program, const std::string& script) {
        return program.eval("popover.html", script).value("value", json());
    }

    long long storedEntries() const { return e2e::storedEntries(home); }

    // A first run up to the popover, signed in through its form, with the first period stored.
    void signIn(e2e::Program& program) {
        ASSERT_TRUE(program.waitShown("onboarding.html", 60s));
        program.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
        ASSERT_TRUE(program.waitShown("popover.html", 60s));
        ASSERT_TRUE(loaded(program, "popover.html"));
        value(program, "document.getElementById('partner-input').value = '424242'; logInClicked(), true");
        ASSERT_EQ(value(program, "isUserLoggedIn"), true);
        ASSERT_TRUE(e2e::waitUntil([&] { return storedEntries() > 0; }, 30s, 200ms)) << "no entries stored";
    }

    // Waits for the next period to be stored; its time.
    std::chrono::steady_clock::time_point nextPeriodStored() {
        const long long before = storedEntries();
        EXPECT_TRUE(e2e::waitUntil([&] { return storedEntries() > before; }, 30s, 100ms));
        return std::chrono::steady_clock::now();
    }

    e2e::Backend backend;
    e2e::Home home;
};

TEST_F(WebProcessTest, OnboardingAndPopoverShareTheOneWebProcess) {
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("onboarding.html", 60s));
    ASSERT_TRUE(loaded(program, "onboarding.html"));
    const std::vector<pid_t> during = webProcesses(program);
    ASSERT_EQ(during.size(), 1u);

    program.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
    ASSERT_TRUE(program.waitShown("popover.html", 60s));
    ASSERT_TRUE(loaded(program, "popover.html"));
    EXPECT_EQ(webProcesses(program), during);

    ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
    EXPECT_EQ(program.wait(30s), 0);
}

TEST_F(WebProcessTest, KilledWebProcessThePopoverComesBackAsItWasAndEarningGoesOn) {
    e2e::Program program(home);
    ASSERT_NO_FATAL_FAILURE(signIn(program));
    ASSERT_TRUE(killWebProcess(program)) << "no new web process";
    ASSERT_TRUE(loaded(program, "popover.html"));
    EXPECT_TRUE(program.pageShown("popover.html"));
    EXPECT_EQ(value(program, "isUserLoggedIn"), true);
    EXPECT_EQ(value(program, "isTolvanePaused"), false);
    EXPECT_EQ(value(program, "document.body.className"), "rewards");
    EXPECT_NE(testing_support::readFile(home.find("log.txt"))
                  .find("The web process of popover.html ended (it crashed or was killed)"),
              std::string::npos);

    // Periods are credited in the new one.
    const long long reloaded = storedEntries();
    EXPECT_TRUE(e2e::waitUntil([&] { return storedEntries() >= reloaded + 2 * kEntriesPerPeriod; },
                               std::chrono::milliseconds(static_cast<long>(4 * kPeriodSeconds * 1000))))
        << storedEntries() - reloaded << " entries after the new web process";

    // Paused, then killed again: the page comes back paused.
    value(program, "external.togglePausing(), true");
    ASSERT_TRUE(e2e::waitUntil([&] { return value(program, "isTolvanePaused") == true; }, 5s));
    ASSERT_TRUE(killWebProcess(program)) << "no new web process";
    ASSERT_TRUE(loaded(program, "popover.html"));
    EXPECT_TRUE(e2e::waitUntil([&] { return value(program, "isTolvanePaused") == true; }, 5s));
    EXPECT_EQ(value(program, "document.body.className"), "playwall");

    ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
    EXPECT_EQ(program.wait(30s), 0);
}

// A stopped program (SIGSTOP, a frozen control group, a paused virtual machine): the monotonic
// clock goes on, the node does not run.
TEST_F(WebProcessTest, TimeTheProgramWasStoppedIsNotPaid) {
    e2e::Program program(home);
    ASSERT_NO_FATAL_FAILURE(signIn(program));
    const double slack = value(program, "TIMER_SLACK_MS").get<double>() / 1000;
    constexpr auto kStopped = 30s;

    const auto start = nextPeriodStored();
    const long long atStart = storedEntries();
    std::vector<pid_t> processes{program.pid()};
    for (const auto& [pid, name] : e2e::descendants(program.pid())) processes.push_back(pid);
    for (pid_t pid : processes) kill(pid, SIGSTOP);
    std::this_thread::sleep_for(kStopped);
    for (auto it = processes.rbegin(); it != processes.rend(); ++it) kill(*it, SIGCONT);

    // Three periods more of running time.
    while (std::chrono::steady_clock::now() - start <
           kStopped + std::chrono::duration<double>(3.5 * kPeriodSeconds))
        std::this_thread::sleep_for(200ms);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long credited = (storedEntries() - atStart) / kEntriesPerPeriod;
    // The stopped time is paid no further than the countdown's timer (1 s) and its slack.
    const double paid = elapsed - std::chrono::duration<double>(kStopped).count() + 1 + slack;
    const std::string account = std::to_string(credited) + " periods credited in " + std::to_string(elapsed) +
                                " s of which 30 s stopped (slack " + std::to_string(slack) + " s)";
    std::cout << account << std::endl;
    // A second for the time between the page's report and the store.
    EXPECT_LE(credited, static_cast<long long>(std::floor((paid + 1) / kPeriodSeconds))) << account;
    // Earning went on after it.
    EXPECT_GE(credited, static_cast<long long>(std::floor((paid - 1 - slack) / kPeriodSeconds)) - 1)
        << account;

    ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
    EXPECT_EQ(program.wait(30s), 0);
}

}  // namespace
