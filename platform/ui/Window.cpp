#include "platform/ui/Window.h"

#include "platform/ui/Clipboard.h"
#include "platform/ui/IconifyAnswer.h"
#include "platform/ui/MessageQueue.h"

#include <gtk/gtk.h>

#include <utility>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace platform::ui {

Window::Window() : widget_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    g_object_ref_sink(widget_);
    GtkWindow* window = GTK_WINDOW(widget_);
    gtk_window_set_title(window, "");
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_default_size(window, 1, 1);
    gtk_window_move(window, 0, 128);
    id_ = MessageQueue::main().addWindow([this](const Message& msg) {
        if (handler_)
            handler_(msg);
        else
            defaultProc(msg);
    });
    g_signal_connect(widget_, "notify::is-active", G_CALLBACK(&Window::onIsActive), this);
    g_signal_connect(widget_, "map-event", G_CALLBACK(&Window::onMap), this);
    g_signal_connect(widget_, "window-state-event", G_CALLBACK(&Window::onWindowState), this);
    g_signal_connect(widget_, "key-press-event", G_CALLBACK(&Window::onKeyPress), this);
    // Closing from the window manager hides, or does what the owner asked: the owner's loop ends
    // as the owner decides.
    g_signal_connect(widget_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, Window* self) -> gboolean {
                         if (self->onClose_)
                             self->onClose_();
                         else
                             self->hide();
                         return TRUE;
                     }),
                     this);
}

Window::~Window() {
    if (settling_) g_source_remove(settling_);
    dropIconifyAnswer();
    MessageQueue::main().removeWindow(id_);
    g_signal_handlers_disconnect_by_data(widget_, this);
    gtk_widget_destroy(widget_);
    g_object_unref(widget_);
}

GtkWindow* Window::gtkWindow() const {
    return GTK_WINDOW(widget_);
}

void Window::setBounds(int left, int top, int width, int height) {
    GtkWindow* window = GTK_WINDOW(widget_);
    gtk_widget_set_size_request(widget_, width > 0 ? width : 1, height > 0 ? height : 1);
    gtk_window_resize(window, width > 0 ? width : 1, height > 0 ? height : 1);
    gtk_window_move(window, left, top);
}

void Window::show() {
    focusOnMap_ = true;
    minimizing_ = false;
    dropIconifyAnswer();
    gtk_widget_show(widget_);
}

void Window::hide() {
    focusOnMap_ = false;
    dropIconifyAnswer();
    if (settling_) g_source_remove(std::exchange(settling_, 0));
    gtk_widget_hide(widget_);
    // The focus leaves a hidden window even where no window manager says so.
    setActive(false);
}

void Window::minimize(std::function<void(bool iconified)> answered) {
    if (settling_) g_source_remove(std::exchange(settling_, 0));
    dropIconifyAnswer();
    minimizing_ = true;
    // A mapping still to come (a show just before) asks for no focus: the window manager would
    // restore the window for it.
    focusOnMap_ = false;
    const bool mapped = gtk_widget_get_mapped(widget_);
    gtk_window_iconify(GTK_WINDOW(widget_));
    // One not shown yet (or withdrawn) is mapped iconified: the taskbar lists it from the start.
    if (!gtk_widget_get_visible(widget_)) gtk_widget_show(widget_);
    setActive(false);
    onMinimizeAnswer_ = std::move(answered);
    if (GdkWindow* gdkWindow = gtk_widget_get_window(widget_))
        iconifyAnswer_ = std::make_unique<IconifyAnswer>(
            gdkWindow, mapped, [this](bool iconified) { minimizeAnswered(iconified); });
}

void Window::minimizeAnswered(bool iconified) {
    auto answered = std::exchange(onMinimizeAnswer_, {});
    // The answer calls this last: it may go now.
    iconifyAnswer_.reset();
    if (!iconified) minimizing_ = false;
    if (answered) answered(iconified);
    // Kept on the screen: the focus counts again, once the owner has placed the window.
    if (!iconified) setActive(focused());
}

void Window::dropIconifyAnswer() {
    iconifyAnswer_.reset();
    onMinimizeAnswer_ = {};
}

bool Window::minimizeSupported() {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gdk_screen_get_default();
    if (screen && GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(screen,
                                                   gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN")) &&
               !IconifyAnswer::refused();
#endif
    // A Wayland client may iconify its window but never restore it: it would be lost.
    return false;
}

void Window::setSkipTaskbar(bool skip) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(widget_), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(widget_), skip);
}

bool Window::ownPopupShown() {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it && !shown; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        // Tooltips take no focus.
        shown = gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
                gtk_widget_get_mapped(GTK_WIDGET(window)) &&
                gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_TOOLTIP;
    }
    g_list_free(windows);
    return shown;
}

void Window::present(const std::string& activationToken) {
    focusOnMap_ = true;
    minimizing_ = false;
    dropIconifyAnswer();
    // A compositor that activates windows only for a token (Wayland) takes the asking process's.
    if (!activationToken.empty()) gtk_window_set_startup_id(GTK_WINDOW(widget_), activationToken.c_str());
    gtk_window_present(GTK_WINDOW(widget_));
    if (gtk_widget_get_mapped(widget_)) {
        if (GdkWindow* gdkWindow = gtk_widget_get_window(widget_))
            gdk_window_focus(gdkWindow, GDK_CURRENT_TIME);
    }
}

bool Window::isVisible() const {
    return gtk_widget_get_visible(widget_);
}

void Window::setActive(bool active) {
    if (active == active_ || (settling_ && !active)) return;
    active_ = active;
    MessageQueue::main().post(id_, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE);
}

bool Window::focused() const {
    return gtk_window_is_active(GTK_WINDOW(widget_)) && gtk_widget_get_visible(widget_) && !minimizing_;
}

void Window::onIsActive(GtkWidget*, void*, Window* self) {
    self->setActive(self->focused());
}

int Window::onWindowState(GtkWidget*, void* data, Window* self) {
    const auto* event = static_cast<GdkEventWindowState*>(data);
    // Restored by the desktop (its taskbar): from now on the focus counts again. A window manager
    // that maps the window instead of iconifying it has not answered yet.
    if (!self->iconifyAnswer_ && (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
        !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
        self->minimizing_ = false;
        self->setActive(self->focused());
    }
    return FALSE;
}

int Window::onMap(GtkWidget* widget, void*, Window* self) {
    // Without a window manager nobody gives a newly mapped window the focus.
    if (self->focusOnMap_) {
        if (GdkWindow* gdkWindow = gtk_widget_get_window(widget)) {
            gdk_window_focus(gdkWindow, GDK_CURRENT_TIME);
            // Once the server has answered (its events are then taken before an idle call), the
            // window's state is what it reports.
            gdk_display_sync(gdk_window_get_display(gdkWindow));
            if (!self->settling_)
                self->settling_ = g_idle_add(
                    [](gpointer data) -> gboolean {
                        static_cast<Window*>(data)->settleFocus();
                        return G_SOURCE_REMOVE;
                    },
                    self);
        }
    }
    return FALSE;
}

void Window::settleFocus() {
    settling_ = 0;
    setActive(focused());
}

int Window::onKeyPress(GtkWidget*, void* data, Window* self) {
    const auto* event = static_cast<GdkEventKey*>(data);
    if (!(event->state & GDK_CONTROL_MASK) || !self->isKeyboardTarget_ || !self->isKeyboardTarget_())
        return FALSE;
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_c)
        MessageQueue::main().post(self->id_, WM_COMMAND, ID_COPY_COMMAND, 0);
    else if (key == GDK_KEY_v)
        postClipboardText(self->id_);
    // The page still receives the key itself.
    return FALSE;
}

void Window::beginMoveDrag() {
    GdkWindow* gdkWindow = gtk_widget_get_window(widget_);
    if (!gdkWindow) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(widget_), 1, x, y, GDK_CURRENT_TIME);
}

void Window::defaultProc(const Message& msg) {
    if (msg.message == WM_NCLBUTTONDOWN && msg.wParam == HTCAPTION)
        beginMoveDrag();
    else if (msg.message == WM_COMMAND && msg.wParam == ID_PASTE_COMMAND)
        releaseClipboardText(msg.lParam);
}

}  // namespace platform::ui
