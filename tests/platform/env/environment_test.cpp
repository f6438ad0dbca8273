#include "platform/env/Environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace
