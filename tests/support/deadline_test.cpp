#include "tests/support/Deadline.h"

#include "platform/env/Environment.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a bound made now lasts, looked at as a wait does; given up after `limit`.
template <typename Make>
Clock::duration lasted(Make make, Clock::duration limit) {
    const auto start = Clock::now();
    testing_support::Deadline deadline = make();
    while (!deadline.passed() && Clock::now() - start < limit) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(deadline.passed());
    EXPECT_EQ(deadline.left(), 0ms);
    return Clock::now() - start;
}

// A bound lasts its idle length times the machine's pace, never less: a machine 2.5 times slower
// stretches it as much, a reading below idle does not shorten it.
TEST(DeadlineTest, ABoundLastsItsIdleLengthTimesThePace) {
    struct Case {
        double pace;
        double stretched;  // times the idle length
    };
    for (const Case& c : {Case{1.0, 1.0}, Case{2.5, 2.5}, Case{0.2, 1.0}}) {
        SCOPED_TRACE(c.pace);
        const std::chrono::duration<double, std::milli> length = 200ms * c.stretched;
        const auto make = [&] { return testing_support::Deadline(200ms, [&] { return c.pace; }); };
        EXPECT_GE(lasted(make, std::chrono::duration_cast<Clock::duration>(length * 10)), length);
    }
}

// However slow the machine, a bound ends a margin before the case's CTest timeout, and says so.
TEST(DeadlineTest, ABoundEndsBeforeTheCasesTimeout) {
    const char* given = std::getenv("ORBELIN_TEST_TIMEOUT");
    const std::optional<std::string> before = given ? std::optional<std::string>(given) : std::nullopt;
    // With its margin of 5 s, the case ends a second after the process started.
    platform::env::set({{"ORBELIN_TEST_TIMEOUT", "6"}});
    testing_support::Deadline deadline(60s, [] { return 10.0; });
    while (!deadline.passed() && testing_support::sinceProcessStart() < 30s)
        std::this_thread::sleep_for(10ms);
    if (before)
        platform::env::set({{"ORBELIN_TEST_TIMEOUT", *before}});
    else
        platform::env::unset("ORBELIN_TEST_TIMEOUT");
    EXPECT_TRUE(deadline.passed());
    EXPECT_LT(testing_support::sinceProcessStart(), 10s);
    EXPECT_NE(deadline.account().find("cut at the case's CTest timeout of 6.0 s"), std::string::npos)
        << deadline.account();
}

// Run only by the case below, as a case that never ends.
TEST(CaseBoundTest, DISABLED_NeverEnds) {
    for (;;) std::this_thread::sleep_for(100ms);
}

// A case that outlasts its bound is ended with the bound's account, long before CTest's timeout.
TEST(CaseBoundTest, ACaseBeyondItsBoundIsEndedAndTold) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command =
        "ORBELIN_TEST_IDLE_TIMEOUT=1 ORBELIN_TEST_TIMEOUT=600 '" + self +
        "' --gtest_also_run_disabled_tests --gtest_filter=CaseBoundTest.DISABLED_NeverEnds 2>&1";
    const auto start = Clock::now();
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child)) output += buffer;
    const int status = pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 124) << status;
    EXPECT_LT(Clock::now() - start, 60s);
    EXPECT_NE(
        output.find("the case did not end within its bound: a bound of 1.0 s on an idle machine passed"),
        std::string::npos)
        << output;
}

}  // namespace
