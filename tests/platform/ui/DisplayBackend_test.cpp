#include "platform/ui/DisplayBackend.h"

#include "platform/env/Environment.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* const kStartupId = "DESKTOP_STARTUP_ID";
const char* const kActivation = "XDG_ACTIVATION_TOKEN";

void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value)
        platform::env::set({{name, *value}});
    else
        platform::env::unset(name);
}

// The tokens leave the environment, whatever of them there is.
TEST(DisplayBackendTest, TheLaunchTokensAreTakenOutOfTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> startupId;
        std::optional<std::string> activation;
        const char* activationAnswered;
        const char* startupIdAnswered;
    };
    const Case cases[] = {
        {"both", "launcher-17_TIME4242", "a-compositors-token", "a-compositors-token",
         "launcher-17_TIME4242"},
        {"the startup notification id", "launcher-17_TIME4242", std::nullopt, "launcher-17_TIME4242",
         "launcher-17_TIME4242"},
        {"the activation token", std::nullopt, "a-compositors-token", "a-compositors-token", ""},
        {"neither", std::nullopt, std::nullopt, "", ""},
        {"both empty", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setOrUnset(kStartupId, c.startupId);
        setOrUnset(kActivation, c.activation);
        const auto tokens = platform::ui::takeLaunchTokens();
        EXPECT_EQ(tokens.activation, c.activationAnswered);
        EXPECT_EQ(tokens.startupId, c.startupIdAnswered);
        EXPECT_EQ(std::getenv(kStartupId), nullptr);
        EXPECT_EQ(std::getenv(kActivation), nullptr);
    }
}

std::vector<char*> entries(char** array) {
    std::vector<char*> list;
    for (char** entry = array; *entry; ++entry) list.push_back(*entry);
    return list;
}

// The toolkit's start unsets the startup notification id with the C library, which moves the
// entries of the published array in place while other threads may walk it. Taken first, nothing
// is left for it to unset, and the id reaches the display all the same, for the startup
// notification it ends at the first window.
TEST(DisplayBackendTest, TheToolkitsStartLeavesThePublishedEnvironmentAsItWas) {
    if (gdk_display_get_default()) GTEST_SKIP() << "the toolkit has started already";
    platform::env::set({{kStartupId, "launcher-17_TIME4242"}});
    char** withId = environ;
    const auto withIdEntries = entries(withId);
    const auto tokens = platform::ui::takeLaunchTokens();
    char** taken = environ;
    const auto takenEntries = entries(taken);

    platform::ui::preferX11Backend();
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    platform::ui::keepStartupNotification(tokens.startupId);

    EXPECT_EQ(entries(withId), withIdEntries);
    EXPECT_EQ(entries(taken), takenEntries);
    EXPECT_EQ(std::getenv(kStartupId), nullptr);
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) GTEST_SKIP() << "not an X display";
    const char* kept = gdk_x11_display_get_startup_notification_id(display);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, "launcher-17_TIME4242");
#endif
}

}  // namespace
