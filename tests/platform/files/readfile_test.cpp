/*
 * Tests for `readRegularFile` and `checkRegularFile`. Both return a `FileRead` that carries a
 * state, the bytes, the size, an errno value and a `reason(bound)` text describing a refusal.
 * Reading stops at a bound in bytes: a file at the bound is read, and a file larger than it is
 * refused from its size alone. A path that is not a regular file is refused without being opened
 * in a way that could block. A symbolic link is judged by the file it points to.
 */
#include "platform/files/ReadFile.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

using platform::files::checkRegularFile;
using platform::files::FileRead;
using platform::files::FileState;
using platform::files::readRegularFile;
using testing_support::SandboxTest;

class ReadFileTest : public SandboxTest {
  protected:
    // A listening socket bound at the path, closed with the test.
    std::filesystem::path socketAt(const std::string& name) {
        const auto path = sandbox / name;
        // `SOCK_CLOEXEC` keeps the socket out of any program the test starts.
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed first, and one byte of `sun_path` is left free, so the path copied
        // here always ends in a NUL.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
        return path;
    }
    void TearDown() override {
        if (socket_ >= 0) ::close(socket_);
    }

    // A value of -1 means `socketAt` never ran, and `TearDown` then closes nothing.
    int socket_ = -1;
};

TEST_F(ReadFileTest, ARegularFileIsReadWhole) {
    // The length-taking constructor keeps the NUL at index 3, and the read must return all 13
    // bytes, NUL included.
    const std::string bytes("one\0two\nthree", 13);
    const auto read = readRegularFile(sandbox.write("file", bytes), 1024);
    EXPECT_EQ(read.state, FileState::regular);
    EXPECT_EQ(read.bytes, bytes);
    EXPECT_EQ(read.size, bytes.size());
    // An empty file with a bound of 0 is accepted, because a size of 0 is not more than 0.
    EXPECT_TRUE(readRegularFile(sandbox.write("empty", ""), 0).ok());
}

// At the bound a file is read, one byte beyond it not at all (its holes are never read either).
TEST_F(ReadFileTest, TheBoundIsTheLastSizeRead) {
    // The bound is 1048576 bytes, so `past` has 1048577, the two numbers in the reason checked
    // below.
    constexpr std::uint64_t kBound = 1 << 20;
    const auto at = testing_support::makeSparseFile(sandbox / "at", kBound, "head");
    const auto read = readRegularFile(at, kBound);
    ASSERT_EQ(read.state, FileState::regular);
    EXPECT_EQ(read.bytes.size(), kBound);
    EXPECT_EQ(read.bytes.substr(0, 4), "head");

    const auto past = testing_support::makeSparseFile(sandbox / "past", kBound + 1, "head");
    const auto refused = readRegularFile(past, kBound);
    EXPECT_EQ(refused.state, FileState::tooLarge);
    EXPECT_EQ(refused.size, kBound + 1);
    // The file is refused from its size alone, so no bytes are read.
    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_EQ(refused.reason(kBound), "has 1048577 bytes, more than 1048576");

    // A sparse file of 2^40 bytes is refused without reading any of it.
    const auto huge = testing_support::makeSparseFile(sandbox / "huge", 1ull << 40);
    EXPECT_EQ(readRegularFile(huge, kBound).state, FileState::tooLarge);
}

// A file whose size says nothing (as those of /proc) is read as it comes, to the bound and no further.
TEST_F(ReadFileTest, AFileWithoutASizeIsReadUpToTheBound) {
    // Files in /proc report a size of 0 even though they hold text, so the reader takes what comes
    // until the bound. At a bound of 16 the status text does not fit, and the result is
    // `tooLarge`.
    const auto read = readRegularFile("/proc/self/status", 1 << 20);
    ASSERT_EQ(read.state, FileState::regular) << read.reason(1 << 20);
    EXPECT_NE(read.bytes.find("Pid:"), std::string::npos);
    EXPECT_EQ(readRegularFile("/proc/self/status", 16).state, FileState::tooLarge);
}

TEST_F(ReadFileTest, WhatIsNotARegularFileIsNeverReadNorWaitedOn) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> make;
        FileState state;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [&] { return sandbox / "absent"; }, FileState::missing, "is missing"},
        {"FIFO", [&] { return testing_support::makeFifo(sandbox / "fifo"); }, FileState::notRegular,
         "is a FIFO, not a regular file"},
        {"folder",
         [&] {
             std::filesystem::create_directories(sandbox / "folder");
             return sandbox / "folder";
         },
         FileState::notRegular, "is a folder, not a regular file"},
        {"socket", [&] { return socketAt("socket"); }, FileState::notRegular,
         "is a socket, not a regular file"},
        {"device", [] { return std::filesystem::path("/dev/null"); }, FileState::notRegular,
         "is a device, not a regular file"},
        {"link to a FIFO",
         [&] {
             // The link is followed, so the reason names what it points to, a FIFO, and not the
             // link itself.
             testing_support::makeFifo(sandbox / "linked-fifo");
             std::filesystem::create_symlink(sandbox / "linked-fifo", sandbox / "link");
             return sandbox / "link";
         },
         FileState::notRegular, "is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.make();
        // Each path is tried with both calls, and they must agree on the state and the reason.
        // `expectNoBlockOn` fails the case if a call blocks on the path, as opening a FIFO with no
        // writer would.
        for (const bool reading : {true, false}) {
            FileRead read;
            testing_support::expectNoBlockOn(
                path, [&] { read = reading ? readRegularFile(path, 1024) : checkRegularFile(path); });
            EXPECT_EQ(read.state, c.state);
            EXPECT_EQ(read.reason(1024), c.reason);
            EXPECT_TRUE(read.bytes.empty());
        }
    }
}

// Both calls follow the link and act on the target's contents.
TEST_F(ReadFileTest, ALinkToARegularFileIsReadAsItsFile) {
    std::filesystem::create_symlink(sandbox.write("target", "linked"), sandbox / "link");
    EXPECT_EQ(readRegularFile(sandbox / "link", 1024).bytes, "linked");
    EXPECT_TRUE(checkRegularFile(sandbox / "link").ok());
}

// A link to itself opens for no one, root included.
TEST_F(ReadFileTest, AFileThatCanNotBeOpenedTellsWhy) {
    // Opening a link that points to itself fails with ELOOP. The reason appends the `strerror`
    // text for that error.
    std::filesystem::create_symlink(sandbox / "loop", sandbox / "loop");
    for (const auto& read : {readRegularFile(sandbox / "loop", 1024), checkRegularFile(sandbox / "loop")}) {
        EXPECT_EQ(read.state, FileState::unreadable);
        EXPECT_EQ(read.error, ELOOP);
        EXPECT_EQ(read.reason(1024), std::string("can't be read: ") + std::strerror(ELOOP));
    }
}

}  // namespace
