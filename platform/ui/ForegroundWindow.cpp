#include "platform/ui/ForegroundWindow.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

#include <cstring>

namespace platform::ui {
namespace {

#ifdef GDK_WINDOWING_X11
// The title of the window that the window manager says is active, on X11 (any program's window).
std::optional<std::string> x11ActiveWindowTitle() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Atom activeAtom = XInternAtom(x, "_NET_ACTIVE_WINDOW", True);
    const Atom nameAtom = XInternAtom(x, "_NET_WM_NAME", True);
    const Atom utf8Atom = XInternAtom(x, "UTF8_STRING", True);
    if (activeAtom == None) return std::nullopt;

    auto property = [x](::Window window, Atom name, Atom type) -> std::optional<std::string> {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        gdk_x11_display_error_trap_push(gdk_x11_lookup_xdisplay(x));
        const int status = XGetWindowProperty(x, window, name, 0, 1024, False, type, &actualType, &format,
                                              &count, &after, &data);
        gdk_x11_display_error_trap_pop_ignored(gdk_x11_lookup_xdisplay(x));
        if (status != Success || !data) return std::nullopt;
        std::string value;
        if (format == 8)
            value.assign(reinterpret_cast<const char*>(data), count);
        else if (format == 32 && count > 0)
            value.assign(reinterpret_cast<const char*>(data), sizeof(long));
        XFree(data);
        return value;
    };

    const auto active = property(DefaultRootWindow(x), activeAtom, XA_WINDOW);
    if (!active || active->size() < sizeof(long)) return std::nullopt;
    long id = 0;
    std::memcpy(&id, active->data(), sizeof(long));
    if (id == 0) return std::nullopt;
    if (nameAtom != None && utf8Atom != None)
        if (auto title = property(static_cast<::Window>(id), nameAtom, utf8Atom)) return title;
    return property(static_cast<::Window>(id), XA_WM_NAME, XA_STRING);
}
#endif

// The title of this program's top-level window that holds the focus.
std::optional<std::string> ownActiveWindowTitle() {
    std::optional<std::string> title;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it && !title; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
            const char* text = gtk_window_get_title(window);
            title = text ? text : "";
        }
    }
    g_list_free(windows);
    return title;
}

}  // namespace

std::optional<std::string> foregroundWindowTitle() {
    std::optional<std::string> title = ownActiveWindowTitle();
#ifdef GDK_WINDOWING_X11
    if (!title) title = x11ActiveWindowTitle();
#endif
    return title;
}

}  // namespace platform::ui
