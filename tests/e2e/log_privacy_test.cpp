// The program's log as it goes with crash reports: readable by the user only, and without the
// user's home folder in its records.
#include "tests/e2e/Launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;

// The settings file can't be written (a folder stands where it goes): the failure's record names
// it below "~", never below the home folder's own path.
TEST(LogPrivacy, RecordsOfTheProgramWritePathsBelowTheHomeFolderFromTilde) {
    e2e::Home home;
    const auto settings = home.dataDir() / "Orbelin" / "config.dat";
    std::filesystem::create_directories(settings);
    e2e::Backend backend;
    {
        e2e::Program program(home);
        const bool recorded = e2e::waitUntil(
            [&] {
                const auto log = home.find("log.txt");
                return !log.empty() && testing_support::readFile(log).find("config.dat") != std::string::npos;
            },
            30s, 100ms);
        ASSERT_TRUE(recorded) << "no record of the settings file";
    }
    const auto log = home.find("log.txt");
    const std::string text = testing_support::readFile(log);
    EXPECT_NE(text.find("~/.local/share/Orbelin/config.dat"), std::string::npos) << text;
    EXPECT_EQ(text.find(home.root().string()), std::string::npos) << text;
    EXPECT_EQ(std::filesystem::status(log).permissions(), std::filesystem::perms(0600));
}

}  // namespace
