#pragma once
// Which window is in front on the desktop. Main thread only.

#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace platform::ui {

// The title (UTF-8) of the window that holds the focus: this program's own active top-level
// window, else, on X11, the one the window manager names active (any program's). None when
// neither can be told.
std::optional<std::string> foregroundWindowTitle();

// Calls `then` once the window that took the focus from `own` can be told. Where a window manager
// publishes the active window it does so after the focus has moved: `then` runs once it names
// another window than `own`, or after `limitMs` at the latest, and the source to remove
// (g_source_remove) when the caller goes first is returned. Elsewhere `then` runs at once and
// 0 is returned.
// `waited` tells the two apart.
unsigned whenFocusSettled(GtkWidget* own, std::function<void(bool waited)> then, unsigned limitMs = 500);

}  // namespace platform::ui
