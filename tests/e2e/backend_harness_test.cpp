// The harness's stand-in backend: two runs at once (two test runs, or a test run and the benchmark,
// each in a network namespace of its own) each keep their state in a folder of their own, and
// neither start nor end touches the other's files.
#include "tests/e2e/Launcher.h"
#include "tests/support/Ports.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <utility>

namespace {

// The file's identity: a file removed and made again under the same name is another one.
std::pair<dev_t, ino_t> identity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {0, 0};
    return {status.st_dev, status.st_ino};
}

TEST(E2eBackendHarness, TwoStartsAtOnceKeepEachTheirOwnState) {
    std::filesystem::path firstState, secondState;
    {
        // Ports other than the program's, so the case runs beside any other; the second is chosen
        // while the first holds its own.
        e2e::Backend first(testing_support::unusedPort());
        firstState = first.stateDir();
        const auto firstDatabase = firstState / "backend.db";
        const auto firstFile = identity(firstDatabase);
        ASSERT_NE(firstFile, std::make_pair(dev_t{0}, ino_t{0})) << firstDatabase;
        {
            e2e::Backend second(testing_support::unusedPort());
            secondState = second.stateDir();
            EXPECT_NE(secondState, firstState);
            EXPECT_TRUE(std::filesystem::exists(secondState / "backend.db"));
            EXPECT_EQ(identity(firstDatabase), firstFile) << "the second start replaced the first's database";
            // Both serve, each from its own store.
            EXPECT_TRUE(first.state().contains("entries"));
            EXPECT_TRUE(second.state().contains("entries"));
        }
        EXPECT_FALSE(std::filesystem::exists(secondState)) << "the second run's state stayed behind";
        EXPECT_EQ(identity(firstDatabase), firstFile) << "the second run's end took the first's database";
        EXPECT_TRUE(first.state().contains("entries"));
    }
    EXPECT_FALSE(std::filesystem::exists(firstState)) << "the first run's state stayed behind";
}

}  // namespace
