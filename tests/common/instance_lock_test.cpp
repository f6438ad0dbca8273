#include "common/InstanceLock.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace {

// Runs once in the next flock call of this process, just before the lock is taken: the moment
// between a start's open and its lock.
std::function<void()> beforeNextLock;

}  // namespace

// Stands in for the C library's flock in this test program, so a case can act between the open
// and the lock; passes every call through to the kernel.
extern "C" int flock(int fd, int operation) noexcept {
    if (auto action = std::exchange(beforeNextLock, nullptr)) action();
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

using common::InstanceLock;
namespace fs = std::filesystem;

using InstanceLockTest = testing_support::SandboxTest;

constexpr wchar_t kName[] = L"{5A3C1F2E-0000-4000-8000-000000000001}";

TEST_F(InstanceLockTest, HeldOnceAndItsFileRemovedAtTheEnd) {
    const fs::path file = sandbox.path() / "run" / InstanceLock::fileName(kName);
    {
        InstanceLock first(sandbox.path() / "run", kName);
        ASSERT_TRUE(first.isHeld());
        EXPECT_TRUE(fs::exists(file));
        {
            InstanceLock second(sandbox.path() / "run", kName);
            EXPECT_FALSE(second.isHeld());
        }
        // A refused lock leaves the holder's file alone.
        EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
    InstanceLock next(sandbox.path() / "run", kName);
    EXPECT_TRUE(next.isHeld());
    EXPECT_TRUE(fs::exists(file));
}

// A file left by a process that was killed (the kernel released its lock) is taken over.
TEST_F(InstanceLockTest, AFileLeftBehindIsTakenOver) {
    sandbox.write("run/" + InstanceLock::fileName(kName), "");
    InstanceLock lock(sandbox.path() / "run", kName);
    EXPECT_TRUE(lock.isHeld());
}

// Another start replaces the file and locks the new one between this start's open and its lock:
// this start's lock is then on a file no longer at the path, which shuts out nobody.
TEST_F(InstanceLockTest, AFileReplacedAndLockedBetweenTheOpenAndTheLockIsNotHeld) {
    const fs::path folder = sandbox.path() / "run";
    const fs::path file = folder / InstanceLock::fileName(kName);
    sandbox.write("run/" + InstanceLock::fileName(kName), "");
    int other = -1;
    beforeNextLock = [&] {
        ::unlink(file.c_str());
        other = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::syscall(SYS_flock, other, LOCK_EX | LOCK_NB), 0);
    };
    {
        InstanceLock lock(folder, kName);
        EXPECT_EQ(beforeNextLock, nullptr);
        EXPECT_FALSE(lock.isHeld());
    }
    // The other start's file is left to it.
    EXPECT_TRUE(fs::exists(file));
    ::close(other);
}

}  // namespace
