#include "tests/support/Sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// What the program reads as the user's folders, in a test process, is a fresh folder of that
// process below the temporary folder: never the home of whoever runs the tests.
TEST(PrivateHomeTest, TheProcessHasAHomeAndXdgFoldersOfItsOwn) {
    const fs::path home = variable("HOME");
    ASSERT_FALSE(home.empty());
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_NE(fs::weakly_canonical(home), fs::weakly_canonical(user->pw_dir));
    EXPECT_EQ(home.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(fs::path(g_get_home_dir()), home);

    const struct {
        const char* name;
        const char* glibFolder;
        const char* below;
    } folders[] = {
        {"XDG_CONFIG_HOME", g_get_user_config_dir(), ".config"},
        {"XDG_DATA_HOME", g_get_user_data_dir(), ".local/share"},
        {"XDG_STATE_HOME", g_get_user_state_dir(), ".local/state"},
        {"XDG_CACHE_HOME", g_get_user_cache_dir(), ".cache"},
        {"XDG_RUNTIME_DIR", g_get_user_runtime_dir(), "run"},
    };
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.name);
        EXPECT_EQ(fs::path(variable(folder.name)), home / folder.below);
        EXPECT_EQ(fs::path(folder.glibFolder), home / folder.below);
        EXPECT_TRUE(fs::is_directory(home / folder.below));
    }
    EXPECT_EQ(testing_support::modeOf(home / "run"), 0700u);
}

}  // namespace
