// The program's page windows and their web engine processes: the onboarding and the popover that
// follows it run in one web process, started with the program, and never in a second one.
#include "tests/e2e/Launcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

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

    static bool loaded(const e2e::Program& program, const std::string& page) {
        return e2e::waitUntil(
            [&] {
                return program.eval(page, "document.readyState").value("value", std::string()) == "complete";
            },
            20s);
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

}  // namespace
