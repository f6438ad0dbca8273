#pragma once
// XEmbed system-tray icons (the freedesktop system tray protocol), for desktops without a
// StatusNotifier watcher. Clicks reach the owning window as its callback message with the
// button's message in lParam; balloons are desktop notifications. Main thread only.

#include "platform/tray/IconTableHost.h"
#include "platform/tray/TrayEndGuard.h"

#include <functional>
#include <string>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace platform::tray {

class StatusIconHost : public IconTableHost {
  public:
    StatusIconHost();
    StatusIconHost(const StatusIconHost&) = delete;
    StatusIconHost& operator=(const StatusIconHost&) = delete;

    bool hasTray() const override;
    std::optional<platform::ui::Point> lastClick() const override { return lastClick_; }

    // The icon's tooltip as the tray shows it (empty when there is no such icon).
    std::string tooltip(platform::ui::WindowId window, unsigned id) const;
    // What a click of that button (1 left, 3 right) on the icon does, as the tray reports it.
    void click(platform::ui::WindowId window, unsigned id, int button);
    // `changed` runs whenever an XEmbed tray takes an icon or lets it go.
    void setEmbeddedChanged(std::function<void()> changed) { embeddedChanged_ = std::move(changed); }

  private:
    GObject* createIcon(const NotifyIconData& data) override;
    void setIcon(GObject* icon, const std::string& image) override;
    void setTip(GObject* icon, const std::string& tip) override;
    void removeIcon(GObject* icon) override;

    void post(GtkStatusIcon* icon, long buttonMessage);
    static void onActivate(GtkStatusIcon* icon, StatusIconHost* self);
    static void onPopupMenu(GtkStatusIcon* icon, unsigned button, unsigned time, StatusIconHost* self);

    std::function<void()> embeddedChanged_;
    std::optional<platform::ui::Point> lastClick_;
    TrayEndGuard trayEnd_;
};

}  // namespace platform::tray
