/*
 * Tests for `setAside`, which renames a file inside its own folder to its old name followed by
 * ".corrupt-" and a time stamp in seconds. Each call must keep every earlier file set aside, even
 * within the same second. On failure, `setAside` returns an empty path and sets the error code.
 */
#include "platform/files/SetAside.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

namespace {

using testing_support::SandboxTest;

class SetAsideTest : public SandboxTest {};

TEST_F(SetAsideTest, MovesTheFileBesideItselfWithATimeStamp) {
    const auto file = sandbox.write("config.dat", "damaged");
    // The time is taken before the call, so the stamp must lie between this value and the time
    // after the call.
    const auto before = std::time(nullptr);
    std::error_code error;
    const auto aside = platform::files::setAside(file, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(aside.parent_path(), file.parent_path());
    const std::string name = aside.filename().string();
    ASSERT_EQ(name.rfind("config.dat.corrupt-", 0), 0u) << name;
    // `stol` reads the digits that follow the prefix as the stamp.
    const long stamp = std::stol(name.substr(std::string("config.dat.corrupt-").size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, std::time(nullptr));
    EXPECT_EQ(testing_support::readFile(aside), "damaged");
}

// Files damaged again within one second are all kept.
TEST_F(SetAsideTest, AnEarlierFileSetAsideIsNeverReplaced) {
    std::vector<std::filesystem::path> kept;
    // The three files share one name and are set aside within the same second. Each must still get
    // its own path and keep its own contents.
    for (int i = 0; i < 3; ++i) {
        const auto file = sandbox.write("registry.json", "copy " + std::to_string(i));
        std::error_code error;
        kept.push_back(platform::files::setAside(file, error));
        ASSERT_FALSE(error) << error.message();
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(testing_support::readFile(kept[i]), "copy " + std::to_string(i));
}

TEST_F(SetAsideTest, AMissingFileIsAnError) {
    std::error_code error;
    // A missing file gives an empty path, with the system's "no such file" error.
    EXPECT_TRUE(platform::files::setAside(sandbox / "absent", error).empty());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
