#include "platform/files/StagedFile.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using platform::files::FileCalls;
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

// The system's calls, each written down as it is made, with what it names: the file or folder
// that an fsync syncs (and the bytes it holds), the two paths of a rename. One call may be made to
// fail instead.
class RecordingCalls : public FileCalls {
  public:
    mutable std::vector<std::string> calls;
    std::string failing;  // "sync" or "rename"

    int sync(int fd) const override {
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        struct stat info {};
        ::fstat(fd, &info);
        const std::string what = std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0);
        calls.push_back("sync " + what + (S_ISDIR(info.st_mode) ? "" : " " + std::to_string(info.st_size)));
        return fail("sync") ? -1 : FileCalls::sync(fd);
    }
    int rename(const char* from, const char* to, unsigned flags) const override {
        calls.push_back(std::string("rename ") + from + " " + to);
        return fail("rename") ? -1 : FileCalls::rename(from, to, flags);
    }

  private:
    bool fail(const char* call) const {
        if (failing != call) return false;
        errno = EIO;
        return true;
    }
};

// The whole file is on disk before the rename puts it in the target's place, and the folder, which
// holds the rename, is synced after it: a power cut leaves the old file or the new one, whole.
TEST_F(StagedFileTest, TheDataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    const auto target = sandbox.write("settings.json", "old");
    const std::string folder = std::filesystem::canonical(sandbox.path()).string();
    RecordingCalls recorder;
    ASSERT_TRUE(platform::files::writeFileAtomically(target, "new settings", 0600, recorder));
    ASSERT_EQ(recorder.calls.size(), 3u) << testing::PrintToString(recorder.calls);
    const std::string staged = folder + "/" + StagedFile::temporaryPrefix(target);
    const std::string synced = recorder.calls[0];
    ASSERT_EQ(synced.rfind("sync " + staged, 0), 0u) << synced;
    ASSERT_TRUE(synced.ends_with(" 12")) << synced;  // every byte written when it was synced
    const std::string temporary = synced.substr(5, synced.size() - 5 - 3);
    EXPECT_EQ(recorder.calls[1], "rename " + temporary + " " + target.string());
    EXPECT_EQ(recorder.calls[2], "sync " + folder);
    EXPECT_EQ(testing_support::readFile(target), "new settings");
}

// A sync or a rename that fails leaves the target as it was and no temporary file beside it; one
// that fails at the data's sync renames nothing.
TEST_F(StagedFileTest, AFailedSyncOrRenameKeepsTheOldFile) {
    for (const char* call : {"sync", "rename"}) {
        SCOPED_TRACE(call);
        const auto target = sandbox.write("registry.json", "{}");
        RecordingCalls recorder;
        recorder.failing = call;
        EXPECT_FALSE(platform::files::writeFileAtomically(target, "{\"a\": 1}", 0600, recorder));
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(testing_support::readFile(target), "{}");
        EXPECT_EQ(filesInSandbox(), 1u);
        EXPECT_EQ(recorder.calls.size(), std::string(call) == "sync" ? 1u : 2u)
            << testing::PrintToString(recorder.calls);
    }
}

}  // namespace
