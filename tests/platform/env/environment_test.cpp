#include "platform/env/Environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Allocations that fail on demand, on this thread only: while armed, the first allocation of an
// object after the next array (the array of an environment being built) raises std::bad_alloc.
namespace {
thread_local bool armed = false;
thread_local bool arrayAllocated = false;
thread_local void* lastFreedArray = nullptr;
}  // namespace

void* operator new(std::size_t size) {
    if (armed && arrayAllocated) {
        armed = false;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (armed) arrayAllocated = true;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    lastFreedArray = block;
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    lastFreedArray = block;
    std::free(block);
}

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

TEST(EnvironmentTest, SetsReplacesKeepsAndRemoves) {
    platform::env::set({{"ORB_ENV_A", "1"}, {"ORB_ENV_B", "two words"}});
    EXPECT_EQ(variable("ORB_ENV_A"), "1");
    EXPECT_EQ(variable("ORB_ENV_B"), "two words");
    platform::env::set({{"ORB_ENV_A", "replaced"}});
    EXPECT_EQ(variable("ORB_ENV_A"), "replaced");
    platform::env::set({{"ORB_ENV_A", "ignored"}, {"ORB_ENV_C", ""}}, false);
    EXPECT_EQ(variable("ORB_ENV_A"), "replaced");
    EXPECT_EQ(variable("ORB_ENV_C"), "");
    platform::env::unset("ORB_ENV_A");
    EXPECT_EQ(variable("ORB_ENV_A"), "<unset>");
    // A name that only begins another is another name.
    platform::env::set({{"ORB_ENV", "short"}});
    EXPECT_EQ(variable("ORB_ENV_B"), "two words");
    EXPECT_EQ(variable("ORB_ENV"), "short");
}

// A thread may be walking the array that was current when another thread changes the
// environment (getenv holds no lock): that array and its entries stay as they were. glibc's
// setenv frees the array it grows, and its allocator writes into the freed block at once.
TEST(EnvironmentTest, AnArrayOnceCurrentStaysAsItWas) {
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        char** before = environ;
        std::vector<char*> pointers;
        std::vector<std::string> texts;
        for (char** entry = before; *entry; ++entry) {
            pointers.push_back(*entry);
            texts.emplace_back(*entry);
        }
        platform::env::set({{"ORB_ENV_ADDED_" + std::to_string(i), "x"}});
        for (std::size_t k = 0; k < pointers.size(); ++k) {
            ASSERT_EQ(before[k], pointers[k]) << "entry " << k;
            ASSERT_EQ(std::string(before[k]), texts[k]);
        }
        ASSERT_EQ(before[pointers.size()], nullptr);
    }
    EXPECT_EQ(variable("ORB_ENV_ADDED_199"), "x");
}

// A change whose allocation fails leaves the environment as it was: the array `environ` names
// is never the one freed. Publishing keeps the new array (which may grow the list of kept ones)
// before it becomes visible; the list grows at powers of two, so some change here grows it.
TEST(EnvironmentTest, AFailedAllocationLeavesTheEnvironmentAsItWas) {
    platform::env::set({{"ORB_ENV_KEPT", "kept"}});
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i) {
        SCOPED_TRACE(i);
        char** before = environ;
        lastFreedArray = nullptr;
        arrayAllocated = false;
        armed = true;
        try {
            platform::env::unset("ORB_ENV_NEVER_SET");
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        armed = false;
        if (!failed) continue;
        EXPECT_EQ(environ, before);
        EXPECT_NE(static_cast<void*>(environ), lastFreedArray);
    }
    ASSERT_TRUE(failed) << "no change grew the list of kept arrays";
    EXPECT_EQ(variable("ORB_ENV_KEPT"), "kept");
    platform::env::unset("ORB_ENV_KEPT");
    EXPECT_EQ(variable("ORB_ENV_KEPT"), "<unset>");
}

}  // namespace
