/*
 * Chooses and prepares the GDK backend around start-up. preferX11Backend must run before the
 * display opens, and takeLaunchTokens before the toolkit reads the environment.
 * keepStartupNotification then gives the taken startup id back to whichever display, X11 or
 * Wayland, was opened.
 */
#include "platform/ui/DisplayBackend.h"

#include "platform/env/Environment.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace platform::ui {

void preferX11Backend() {
    // X11 comes first; "*" lets any other compiled backend open when X11 cannot.
    gdk_set_allowed_backends("x11,*");
}

LaunchTokens takeLaunchTokens() {
    LaunchTokens tokens;
    tokens.startupId = platform::env::take("DESKTOP_STARTUP_ID").value_or(std::string());
    tokens.activation = platform::env::take("XDG_ACTIVATION_TOKEN").value_or(std::string());
    // Without a Wayland token, the X startup id also serves as the activation token.
    if (tokens.activation.empty()) tokens.activation = tokens.startupId;
    return tokens;
}

void keepStartupNotification(const std::string& startupId) {
    // The toolkit ignores an id that is not UTF-8, and so do we.
    if (startupId.empty() || !g_utf8_validate(startupId.c_str(), -1, nullptr)) return;
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    // Both backends may be compiled in, so the display's type is checked at run time.
    if (display && GDK_IS_X11_DISPLAY(display))
        gdk_x11_display_set_startup_notification_id(display, startupId.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (display && GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, startupId.c_str());
#endif
}

bool x11DisplayOpen() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
#else
    return false;
#endif
}

}  // namespace platform::ui
