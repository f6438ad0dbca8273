#include "platform/ui/DisplayBackend.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform::ui {

void preferX11Backend() {
    gdk_set_allowed_backends("x11,*");
}

std::string launchActivationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* token = g_getenv(name); token && *token) return token;
    return {};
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
