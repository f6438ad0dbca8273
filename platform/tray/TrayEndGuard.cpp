#include "platform/tray/TrayEndGuard.h"

#include "platform/log/Log.h"
#include "platform/tray/DesktopTray.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstddef>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Last: Xlib's own header (for its per-display error hooks) defines min and max.
#include <X11/Xlibint.h>
#endif

// The status icon's own window is the one way to its widget: both are deprecated with it.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::tray {

#ifdef GDK_WINDOWING_X11
namespace {

// The windows the icons had in a tray, the latest last: a request already on its way when the
// tray destroyed one fails after the tray's end. One list for the display's one set of hooks.
std::array<unsigned long, 16> iconWindows{};
std::size_t nextIconWindow = 0;
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
WireToError earlierBadWindow = nullptr;
WireToError earlierBadDrawable = nullptr;

// Xlib asks a display's hook for an error code before any error handler. GDK's handler is out
// of reach: its traps set it for their time, and it ends the program for an error no trap holds.
Bool keepError(Display* display, XErrorEvent* error, xError* wire) {
    const bool aboutIconWindow = error->resourceid != 0 && std::find(iconWindows.begin(), iconWindows.end(),
                                                                     error->resourceid) != iconWindows.end();
    if (!aboutIconWindow) {
        const WireToError earlier = error->error_code == BadWindow ? earlierBadWindow : earlierBadDrawable;
        return earlier ? earlier(display, error, wire) : True;
    }
    LOG_WARNING << "X error " << static_cast<int>(error->error_code) << " of request "
                << static_cast<int>(error->request_code) << " about window " << error->resourceid
                << ", which a tray icon had in a tray that has ended: ignored";
    return False;
}

void spareIconWindow(unsigned long window) {
    static Display* hooked = nullptr;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    if (hooked != display) {
        hooked = display;
        earlierBadWindow = XESetWireToError(display, BadWindow, &keepError);
        earlierBadDrawable = XESetWireToError(display, BadDrawable, &keepError);
    }
    iconWindows[nextIconWindow++ % iconWindows.size()] = window;
}

// The widget of the toolkit's tray icon while a tray holds it.
GtkWidget* trayIconOf(GtkStatusIcon* icon) {
    if (!gtk_status_icon_is_embedded(icon)) return nullptr;
    GdkWindow* window =
        gdk_x11_window_lookup_for_display(gdk_display_get_default(), gtk_status_icon_get_x11_window_id(icon));
    gpointer widget = nullptr;
    if (window) gdk_window_get_user_data(window, &widget);
    return widget && GTK_IS_WIDGET(widget) ? GTK_WIDGET(widget) : nullptr;
}

// Global filters see an event before the window's own, the toolkit's icon's among them.
GdkFilterReturn onEvent(GdkXEvent* xevent, GdkEvent*, gpointer guard) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == DestroyNotify)
        static_cast<TrayEndGuard*>(guard)->windowEnded(event->xdestroywindow.window);
    return GDK_FILTER_CONTINUE;
}

}  // namespace
#endif

TrayEndGuard::TrayEndGuard(std::function<std::vector<GtkStatusIcon*>()> icons) : icons_(std::move(icons)) {
#ifdef GDK_WINDOWING_X11
    gdk_window_add_filter(nullptr, &onEvent, this);
#endif
}

TrayEndGuard::~TrayEndGuard() {
#ifdef GDK_WINDOWING_X11
    gdk_window_remove_filter(nullptr, &onEvent, this);
#endif
}

void TrayEndGuard::embedded(GtkStatusIcon* icon) {
#ifdef GDK_WINDOWING_X11
    if (const unsigned long window = gtk_status_icon_get_x11_window_id(icon)) spareIconWindow(window);
    trayWindow_ = xembedTrayWindow();
#else
    (void)icon;
#endif
}

void TrayEndGuard::windowEnded(unsigned long window) {
#ifdef GDK_WINDOWING_X11
    std::vector<GtkWidget*> trayIcons;
    bool trayEnded = trayWindow_ != 0 && window == trayWindow_;
    for (GtkStatusIcon* icon : icons_()) {
        if (GtkWidget* trayIcon = trayIconOf(icon)) {
            trayIcons.push_back(GTK_WIDGET(g_object_ref(trayIcon)));
            trayEnded = trayEnded || gtk_status_icon_get_x11_window_id(icon) == window;
        }
    }
    if (trayEnded) {
        trayWindow_ = 0;
        // What the toolkit's icon does when its tray goes, before it sees the windows end: a
        // new window that waits for the next tray. The requests about the tray's and the icons'
        // ended windows fail.
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        for (GtkWidget* trayIcon : trayIcons) {
            const bool shown = gtk_widget_get_visible(trayIcon);
            gtk_widget_hide(trayIcon);
            gtk_widget_unrealize(trayIcon);
            if (shown) gtk_widget_show(trayIcon);
        }
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    for (GtkWidget* trayIcon : trayIcons) g_object_unref(trayIcon);
#else
    (void)window;
#endif
}

}  // namespace platform::tray

G_GNUC_END_IGNORE_DEPRECATIONS
