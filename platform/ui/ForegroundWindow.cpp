/*
 * Finds the focused window's title and waits for focus to move away from one of this program's
 * windows. Lookups try GTK's own toplevels first, then X11's _NET_ACTIVE_WINDOW on the root, read
 * through the error-trapped property helper. whenFocusSettled polls that same root property from a
 * GLib timeout. Its SettleWait state lives until the source is removed, either by returning
 * G_SOURCE_REMOVE or by the caller's g_source_remove.
 */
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
// Reads at most 1024 32-bit units. A 32-bit property yields only its first item, as sizeof(long)
// raw bytes, because Xlib hands 32-bit items back as longs. Any other format yields an empty
// string rather than none.
std::optional<std::string> property(Display* x, ::Window window, Atom name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // X errors, such as a window destroyed after its id was read, are trapped so they never reach
    // the toolkit's handler; a failed read then returns none.
    gdk_x11_display_error_trap_push(gdk_x11_lookup_xdisplay(x));
    const int status = XGetWindowProperty(x, window, name, 0, 1024, False, type, &actualType, &format, &count,
                                          &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_x11_lookup_xdisplay(x));
    if (status != Success || !data) return std::nullopt;
    std::string value;
    if (format == 8)
        value.assign(reinterpret_cast<const char*>(data), count);
    else if (format == 32 && count > 0)
        value.assign(reinterpret_cast<const char*>(data), sizeof(long));
    XFree(data);
    return value;
}

Display* x11Display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

// The window the window manager names active: none where it names none (or no manager runs).
std::optional<::Window> x11ActiveWindow(Display* x) {
    // With only_if_exists True, the atom is None when no client ever interned the name, so no
    // manager can have set it.
    const Atom activeAtom = XInternAtom(x, "_NET_ACTIVE_WINDOW", True);
    if (activeAtom == None) return std::nullopt;
    const auto active = property(x, DefaultRootWindow(x), activeAtom, XA_WINDOW);
    // The size check guards the memcpy below against a short or empty value.
    if (!active || active->size() < sizeof(long)) return std::nullopt;
    long id = 0;
    std::memcpy(&id, active->data(), sizeof(long));
    return static_cast<::Window>(id);
}

// Whether a window manager that publishes the active window runs.
bool x11ManagerPublishesActiveWindow(Display* x) {
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    const auto value = property(x, DefaultRootWindow(x), check, XA_WINDOW);
    // Both the check window and an active-window value must be present; a published 0 still
    // counts.
    return value && value->size() >= sizeof(long) && x11ActiveWindow(x).has_value();
}

// The title of the window that the window manager says is active, on X11 (any program's window).
std::optional<std::string> x11ActiveWindowTitle() {
    Display* x = x11Display();
    if (!x) return std::nullopt;
    const Atom nameAtom = XInternAtom(x, "_NET_WM_NAME", True);
    const Atom utf8Atom = XInternAtom(x, "UTF8_STRING", True);
    const auto id = x11ActiveWindow(x);
    // A value of 0 means no window is active.
    if (!id || *id == 0) return std::nullopt;
    // The UTF-8 _NET_WM_NAME is preferred; legacy WM_NAME is read only when that property is
    // missing.
    if (nameAtom != None && utf8Atom != None)
        if (auto title = property(x, *id, nameAtom, utf8Atom)) return title;
    return property(x, *id, XA_WM_NAME, XA_STRING);
}
#endif

// The title of this program's top-level window that holds the focus.
std::optional<std::string> ownActiveWindowTitle() {
    std::optional<std::string> title;
    GList* windows = gtk_window_list_toplevels();
    // The loop stops at the first toplevel that is both active and visible.
    for (GList* it = windows; it && !title; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
            const char* text = gtk_window_get_title(window);
            // An untitled active window gives "" rather than none, so it still wins over the X
            // lookup.
            title = text ? text : "";
        }
    }
    g_list_free(windows);
    return title;
}

}  // namespace

std::optional<std::string> foregroundWindowTitle() {
    // Own windows are checked first, which needs no X round trip and also works without X11.
    std::optional<std::string> title = ownActiveWindowTitle();
#ifdef GDK_WINDOWING_X11
    if (!title) title = x11ActiveWindowTitle();
#endif
    return title;
}

namespace {

// At the default limit of 500 ms, this allows about 25 polls.
constexpr unsigned kSettlePollMs = 20;

struct SettleWait {
    std::function<void(bool)> then;
    // The XID of the widget's window, compared against the active-window value.
    unsigned long own = 0;
    gint64 deadline = 0;
};

}  // namespace

unsigned whenFocusSettled(GtkWidget* own, std::function<void(bool waited)> then, unsigned limitMs) {
#ifdef GDK_WINDOWING_X11
    Display* x = x11Display();
    GdkWindow* surface = own ? gtk_widget_get_window(own) : nullptr;
    if (x && surface && GDK_IS_X11_WINDOW(surface) && x11ManagerPublishesActiveWindow(x)) {
        auto* wait = new SettleWait{std::move(then), GDK_WINDOW_XID(surface),
                                    g_get_monotonic_time() + gint64{limitMs} * 1000};
        return g_timeout_add_full(
            G_PRIORITY_DEFAULT, kSettlePollMs,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<SettleWait*>(data);
                Display* display = x11Display();
                const auto active = display ? x11ActiveWindow(display) : std::nullopt;
                // Polling keeps going while the manager still names `own`. Another window, no
                // window, a lost display or the deadline all end it, and `waited` is true in every
                // one of these cases.
                if (active && *active == self->own && g_get_monotonic_time() < self->deadline)
                    return G_SOURCE_CONTINUE;
                self->then(true);
                return G_SOURCE_REMOVE;
            },
            wait, [](gpointer data) { delete static_cast<SettleWait*>(data); });
    }
#endif
    // This line is reached only when the X11 branch was skipped, so `then` has not been moved out.
    then(false);
    return 0;
}

}  // namespace platform::ui
