#pragma once
// Which window is in front on the desktop. Main thread only.

#include <optional>
#include <string>

namespace platform::ui {

// The title (UTF-8) of the window that holds the focus: this program's own active top-level
// window, else, on X11, the one the window manager names active (any program's). None when
// neither can be told.
std::optional<std::string> foregroundWindowTitle();

}  // namespace platform::ui
