#pragma once
// Whether the desktop session has a tray now: a StatusNotifier host on the session bus, or an
// XEmbed system tray on the X screen. Main thread only.

namespace platform::tray {

// A StatusNotifier watcher with a registered host is on the session bus.
bool statusNotifierHostPresent();
// An XEmbed system tray owns the screen's tray selection.
bool xembedTrayPresent();
// The window that owns it (0 when none).
unsigned long xembedTrayWindow();

}  // namespace platform::tray
