#include "platform/files/StagedFile.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::files::StagedFile;
using testing_support::SandboxTest;

class StagedFileTest : public SandboxTest {
  protected:
    std::size_t filesInSandbox() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(sandbox.path()),
                                                      std::filesystem::directory_iterator()));
    }
};

TEST_F(StagedFileTest, TheTargetChangesOnlyAtCommit) {
    const auto target = sandbox.write("settings.json", "old");
    {
        StagedFile file(target);
        ASSERT_TRUE(file.isOpen());
        ASSERT_TRUE(file.write("new "));
        ASSERT_TRUE(file.write("text"));
        EXPECT_EQ(file.size(), 8u);
        EXPECT_EQ(testing_support::readFile(target), "old");
        ASSERT_TRUE(file.commit());
    }
    EXPECT_EQ(testing_support::readFile(target), "new text");
    EXPECT_EQ(filesInSandbox(), 1u);
}

TEST_F(StagedFileTest, AnUncommittedFileLeavesNothingBehind) {
    const auto target = sandbox.write("settings.json", "old");
    {
        StagedFile file(target);
        ASSERT_TRUE(file.write("half"));
    }
    EXPECT_EQ(testing_support::readFile(target), "old");
    EXPECT_EQ(filesInSandbox(), 1u);
}

TEST_F(StagedFileTest, NeverReplaceKeepsAnExistingTarget) {
    const auto target = sandbox.write("package.deb", "first");
    StagedFile file(target);
    ASSERT_TRUE(file.write("second"));
    EXPECT_FALSE(file.commit(StagedFile::Replace::never));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(testing_support::readFile(target), "first");
    EXPECT_EQ(filesInSandbox(), 1u);
}

TEST_F(StagedFileTest, WholeWritesTakeTheModeAndFailWithoutAFolder) {
    const auto target = sandbox.path() / "registry.json";
    ASSERT_TRUE(platform::files::writeFileAtomically(target, "{}", 0600));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testing_support::readFile(target), "{}");

    EXPECT_FALSE(platform::files::writeFileAtomically(sandbox.path() / "missing" / "file", "x"));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
