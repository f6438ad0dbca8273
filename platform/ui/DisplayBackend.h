#pragma once
// Which windowing system the toolkit talks to. The program's windows, their placement and its
// XEmbed tray icons are built on X11; in a Wayland session Xwayland serves them where it runs,
// and where it does not the windows still open on Wayland alone, without those features.

#include <string>

namespace platform::ui {

// Before the toolkit opens its display: X11 first, then any other backend (a GDK_BACKEND set by
// the user still decides).
void preferX11Backend();

// The desktop's token for the window this start shows (Wayland's activation token, else the X
// startup notification id); read before the toolkit opens its display, which takes it.
std::string launchActivationToken();

// Whether the toolkit's default display is an X server (false before it is opened).
bool x11DisplayOpen();

}  // namespace platform::ui
