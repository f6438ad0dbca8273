// A backend that is late when the user signs in: the real program against the stand-in backend,
// whose join answers only after the program's request has timed out.
#include "tests/e2e/Launcher.h"
#include "tests/e2e/StoredEntries.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kUser = "424242";
constexpr int kPeriod = ORBELIN_E2E_SWEEPSTAKES_PERIOD_SECONDS;
// Just past the program's request time-out (10 s): the join is applied after the program gave up.
constexpr int kJoinDelayMs = 12000;

class LateBackendTest : public ::testing::Test {
  protected:
    void TearDown() override { home.showLog(HasFailure()); }

    json call(const e2e::Program& program, const std::string& script) const {
        const json answer = program.eval("popover.html", script);
        EXPECT_TRUE(answer.value("ok", false)) << script << ": " << answer.dump();
        return answer.value("value", json());
    }

    e2e::Home home;
    e2e::Backend backend;
};

// The join at the sign-in times out; a later tick asks again, and the entries of every tick of the
// run, those made while the join was late included, are stored and reach the backend.
TEST_F(LateBackendTest, ASignInWhileTheJoinIsLateEarnsTheRunsEntries) {
    e2e::Program program(home);
    ASSERT_TRUE(program.waitShown("onboarding.html")) << program.windows().dump();
    program.eval("onboarding.html", "setTimeout(function () { external.endOnboarding(); }, 0), true");
    ASSERT_TRUE(program.waitShown("popover.html")) << program.windows().dump();
    const json partners = json::parse(call(program, "external.getPartners()").get<std::string>());
    ASSERT_TRUE(partners.is_array() && !partners.empty()) << partners.dump();
    // A partner whose names are digits, as the user's.
    std::string partnerId;
    for (const auto& partner : partners)
        if (partner.dump().find("[[:digit:]]+") != std::string::npos || partnerId.empty())
            partnerId = partner.value("id", std::string());

    backend.script({{"route", "/sweepstakes/join-sweepstake"}, {"delayMs", kJoinDelayMs}, {"times", 1}});
    const json signedIn = json::parse(
        call(program, "external.logIn(" + json(kUser).dump() + ", " + json(partnerId).dump() + ")")
            .get<std::string>());
    ASSERT_EQ(signedIn.value("success", false), true) << signedIn.dump();

    // Every tick is one whole period: the session's time tells the entries it earned.
    const std::string tick = "external.handleIntervalElapsed(" + std::to_string(kPeriod) + "), true";
    double earned = 0;
    double stored = 0;
    double received = 0;
    const bool arrived = e2e::waitUntil(
        [&] {
            call(program, tick);
            earned = static_cast<double>(e2e::storedNumber(home, "SELECT COALESCE(SUM(ActiveTime), 0) FROM Session")) / kPeriod * 100;
            stored = static_cast<double>(e2e::storedEntries(home));
            received = backend.entriesPoints();
            return earned >= 500 && stored == earned && received == earned;
        },
        45s, 1s);
    EXPECT_TRUE(arrived) << "earned " << earned << ", stored " << stored << ", received " << received;
    EXPECT_GE(backend.requests("/sweepstakes/join-sweepstake").size(), 2u);

    ASSERT_TRUE(program.chooseFromMenu("Quit Orbelin"));
    EXPECT_EQ(program.wait(30s), 0);
}

}  // namespace
