#pragma once
// The tray of the desktop session, followed while the program runs: the icons are StatusNotifier
// items while a StatusNotifier host is on the session bus, else XEmbed icons, which an XEmbed
// system tray shows whenever one runs and which report clicks. A host that comes later (a panel
// that starts after the programs of a login) takes the icons; one that goes hands them back.
// Balloons are desktop notifications. Main thread only.

#include "platform/tray/TrayHost.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace platform::tray {

class IconTableHost;
class StatusNotifierWatch;

class DesktopTrayHost : public ITrayHost {
  public:
    // `menu` is the icons' menu where the desktop opens it itself (a StatusNotifier host), kept
    // alive by the caller; `aboutToShow` runs each time the desktop is about to show it there.
    // Balloons name `displayName` as their sender.
    DesktopTrayHost(std::string applicationId, const std::string& displayName, GtkWidget* menu,
                    std::function<void()> aboutToShow = {});
    ~DesktopTrayHost() override;
    DesktopTrayHost(const DesktopTrayHost&) = delete;
    DesktopTrayHost& operator=(const DesktopTrayHost&) = delete;

    bool notify(NotifyAction action, const NotifyIconData& data) override;
    bool hasTray() const override;
    void setTrayChanged(std::function<void()> changed) override { trayChanged_ = std::move(changed); }
    std::optional<platform::ui::Point> lastClick() const override;

    // Whether the icons are StatusNotifier items now: the desktop opens their menu itself and
    // reports no clicks. Else they are XEmbed icons.
    bool statusNotifier() const { return statusNotifier_; }

  private:
    std::unique_ptr<IconTableHost> makeHost() const;
    // The icons move to the kind of tray the session has now.
    void follow(bool hostPresent);

    std::string applicationId_;
    GtkWidget* menu_;
    std::function<void()> aboutToShow_;
    std::function<void()> trayChanged_;
    bool statusNotifier_;
    std::unique_ptr<IconTableHost> host_;
    std::unique_ptr<StatusNotifierWatch> watch_;
};

}  // namespace platform::tray
