/*
 * Scoped wait cursor. The constructor puts the themed "wait" cursor on the window's GdkWindow and
 * keeps references to that window and to its previous cursor. The destructor puts the previous
 * cursor back and drops both references.
 */
#include "platform/ui/WaitCursor.h"

#include "platform/ui/Window.h"

#include <gtk/gtk.h>

namespace platform::ui {

WaitCursor::WaitCursor(Window* window) {
    if (!window) return;
    gdkWindow_ = gtk_widget_get_window(window->widget());
    if (!gdkWindow_) return;
    // The reference keeps the GdkWindow alive for the destructor even if the widget unrealizes
    // meanwhile.
    g_object_ref(gdkWindow_);
    previous_ = gdk_window_get_cursor(gdkWindow_);
    if (previous_) g_object_ref(previous_);
    GdkCursor* wait = gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow_), "wait");
    gdk_window_set_cursor(gdkWindow_, wait);
    // The window holds its own reference to the cursor once it is set, so ours goes now.
    if (wait) g_object_unref(wait);
}

WaitCursor::~WaitCursor() {
    // The constructor set nothing, so there is nothing to restore.
    if (!gdkWindow_) return;
    gdk_window_set_cursor(gdkWindow_, previous_);
    if (previous_) g_object_unref(previous_);
    g_object_unref(gdkWindow_);
}

}  // namespace platform::ui
