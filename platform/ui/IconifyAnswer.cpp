#include "platform/ui/IconifyAnswer.h"

#include "platform/log/Log.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace platform::ui {

namespace {

// The check window of the window manager that refused, kept on its screen.
constexpr const char* kRefusedBy = "orbelin-iconify-refused-by";

GdkFilterReturn filterEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    static_cast<IconifyAnswer*>(data)->take(xevent);
    return GDK_FILTER_CONTINUE;
}

#ifdef GDK_WINDOWING_X11
constexpr unsigned long kIconicState = 3;

// The 32-bit values of a window's property, of any type; none for a window that is gone.
std::vector<unsigned long> values(GdkDisplay* display, ::Window window, const char* name) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> found;
    gdk_x11_display_error_trap_push(display);
    if (XGetWindowProperty(x, window, gdk_x11_get_xatom_by_name_for_display(display, name), 0, 64, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        found.assign(items, items + count);
    }
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    return found;
}

bool iconic(GdkDisplay* display, ::Window window) {
    const auto state = values(display, window, "WM_STATE");
    return !state.empty() && state.front() == kIconicState;
}

bool hidden(GdkDisplay* display, ::Window window) {
    const unsigned long atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_HIDDEN");
    for (unsigned long value : values(display, window, "_NET_WM_STATE"))
        if (value == atom) return true;
    return false;
}

// The window that the running window manager names on the root (0 without one).
unsigned long managerCheckWindow(GdkScreen* screen) {
    GdkDisplay* display = gdk_screen_get_display(screen);
    const auto check =
        values(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), "_NET_SUPPORTING_WM_CHECK");
    return check.empty() ? 0 : check.front();
}
#endif

}  // namespace

IconifyAnswer::IconifyAnswer(GdkWindow* window, bool mappedAtRequest, std::function<void(bool)> answered,
                             unsigned boundMs)
    : window_(GDK_WINDOW(g_object_ref(window))), mapped_(mappedAtRequest), answered_(std::move(answered)) {
    auto refuse = [](gpointer data) -> gboolean {
        auto* self = static_cast<IconifyAnswer*>(data);
        self->timeout_ = 0;
        self->finish(false);
        return G_SOURCE_REMOVE;
    };
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(window_)) {
        gdk_window_add_filter(window_, &filterEvent, this);
        filtering_ = true;
        // Iconic already: no change of it is coming.
        if (iconic(gdk_window_get_display(window_), GDK_WINDOW_XID(window_)))
            early_ = g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<IconifyAnswer*>(data);
                    self->early_ = 0;
                    self->finish(true);
                    return G_SOURCE_REMOVE;
                },
                this);
    }
#endif
    // Elsewhere nothing tells: the window counts as kept on the screen.
    timeout_ = filtering_ ? g_timeout_add(boundMs, refuse, this) : g_idle_add(refuse, this);
}

IconifyAnswer::~IconifyAnswer() {
    if (timeout_) g_source_remove(timeout_);
    if (early_) g_source_remove(early_);
    // The toolkit calls a filter taken out no more, even from within its own call.
    if (filtering_) gdk_window_remove_filter(window_, &filterEvent, this);
    g_object_unref(window_);
}

void IconifyAnswer::take(const void* xevent) {
#ifdef GDK_WINDOWING_X11
    const auto* event = static_cast<const XEvent*>(xevent);
    GdkDisplay* display = gdk_window_get_display(window_);
    const ::Window xid = GDK_WINDOW_XID(window_);
    if (event->type == MapNotify && event->xmap.window == xid) {
        mapped_ = true;
    } else if (event->type == PropertyNotify && event->xproperty.window == xid) {
        const Atom atom = event->xproperty.atom;
        // The program sets _NET_WM_STATE itself before it maps a window; once the window is mapped
        // only the window manager changes it.
        if ((atom == gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE") && iconic(display, xid)) ||
            (mapped_ && atom == gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE") &&
             hidden(display, xid)))
            finish(true);
    }
#else
    (void)xevent;
#endif
}

void IconifyAnswer::finish(bool iconified) {
    if (!answered_) return;
#ifdef GDK_WINDOWING_X11
    if (!iconified && GDK_IS_X11_WINDOW(window_)) {
        GdkScreen* screen = gdk_window_get_screen(window_);
        const unsigned long check = managerCheckWindow(screen);
        // Said once for each window manager that does so.
        if (GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(screen), kRefusedBy)) != check) {
            LOG_WARNING << "The window manager kept a window on the screen that it was asked to iconify: "
                           "hidden windows are withdrawn instead";
        }
        g_object_set_data(G_OBJECT(screen), kRefusedBy, GSIZE_TO_POINTER(check));
    }
#endif
    std::exchange(answered_, {})(iconified);
}

bool IconifyAnswer::refused() {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !GDK_IS_X11_SCREEN(screen)) return false;
    const unsigned long check = managerCheckWindow(screen);
    return check != 0 && GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(screen), kRefusedBy)) == check;
#else
    return false;
#endif
}

}  // namespace platform::ui
