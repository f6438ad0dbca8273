#include "common/SystemUserAgent.h"

#include <webkit2/webkit2.h>

namespace common {

std::string obtainSystemUserAgent() {
    // The browser's settings need the display; without one GTK would abort the program.
    if (!gdk_display_get_default()) return {};
    WebKitSettings* settings = webkit_settings_new();
    if (!settings) return {};
    const char* agent = webkit_settings_get_user_agent(settings);
    std::string result = agent ? agent : "";
    g_object_unref(settings);
    return result;
}

}  // namespace common
