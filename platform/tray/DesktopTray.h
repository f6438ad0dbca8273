#pragma once
// The tray of the desktop session: a StatusNotifier watcher on the session bus, or an XEmbed
// system tray on the X screen. Main thread only.

#include "platform/tray/TrayHost.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace platform::tray {

// A StatusNotifier watcher with a registered host is on the session bus.
bool statusNotifierHostPresent();
// An XEmbed system tray owns the screen's tray selection.
bool xembedTrayPresent();

struct DesktopTrayHost {
    std::shared_ptr<ITrayHost> host;
    // False when the desktop opens `menu` itself and reports no clicks on the icon.
    bool reportsClicks = true;
};

// The host for this session: StatusNotifier items when a watcher runs, else XEmbed icons, which
// report clicks. `menu` is the icon's menu where the desktop opens it; `aboutToShow` runs each
// time the desktop is about to show it there. Balloons name `displayName` as their sender.
DesktopTrayHost makeDesktopTrayHost(const std::string& applicationId, const std::string& displayName,
                                    GtkWidget* menu, std::function<void()> aboutToShow = {});

}  // namespace platform::tray
