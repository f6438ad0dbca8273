#include "common/InstanceLock.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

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

}  // namespace
