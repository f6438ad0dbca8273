/*
 * Detects a tray host either through the StatusNotifier watch or, on X11, through the owner of the
 * current screen's system tray selection.
 */
#include "platform/tray/DesktopTray.h"

#include "platform/tray/StatusNotifierWatch.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <string>

namespace platform::tray {

bool statusNotifierHostPresent() {
    return StatusNotifierWatch::presentNow();
}

bool xembedTrayPresent() {
    return xembedTrayWindow() != 0;
}

unsigned long xembedTrayWindow() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return 0;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // Example: screen 0 gives the selection _NET_SYSTEM_TRAY_S0; when no window owns it, the
    // result is 0 and no XEmbed tray counts as present.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    const Atom atom = XInternAtom(x, selection.c_str(), False);
    return XGetSelectionOwner(x, atom);
#else
    return 0;
#endif
}

}  // namespace platform::tray
