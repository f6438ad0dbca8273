#pragma once
// Which windowing system the toolkit talks to. The program's windows, their placement and its
// XEmbed tray icons are built on X11; in a Wayland session Xwayland serves them where it runs,
// and where it does not the windows still open on Wayland alone, without those features.

#include <string>

namespace platform::ui {

// Before the toolkit opens its display: X11 first, then any other backend (a GDK_BACKEND set by
// the user still decides).
void preferX11Backend();

// The desktop's tokens for this start.
struct LaunchTokens {
    // For the window this start shows: Wayland's activation token, else the X startup notification id.
    std::string activation;
    // The X startup notification id, which ends the desktop's startup notification for this start.
    std::string startupId;
};

// Takes the tokens out of the environment, before the toolkit starts: it would unset the startup
// notification id with the C library, changing the environment in place while other threads read
// it, and the programs this one starts must not take this start's tokens for theirs.
LaunchTokens takeLaunchTokens();

// Once the toolkit's display is open: hands it the startup notification id, as the toolkit would
// have taken it from the environment, so the desktop's startup notification ends at the first
// window shown.
void keepStartupNotification(const std::string& startupId);

// Whether the toolkit's default display is an X server (false before it is opened).
bool x11DisplayOpen();

}  // namespace platform::ui
