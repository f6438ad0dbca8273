#pragma once
// XEmbed system-tray icons (the freedesktop system tray protocol), for desktops without a
// StatusNotifier watcher. Clicks reach the owning window as its callback message with the
// button's message in lParam; balloons are desktop notifications. Main thread only.

#include "platform/tray/TrayHost.h"

#include <map>
#include <memory>
#include <utility>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace platform::tray {

class StatusIconHost : public ITrayHost {
  public:
    StatusIconHost();
    ~StatusIconHost() override;
    StatusIconHost(const StatusIconHost&) = delete;
    StatusIconHost& operator=(const StatusIconHost&) = delete;

    bool notify(NotifyAction action, const NotifyIconData& data) override;
    bool hasTray() const override;

    bool hasIcon(platform::ui::WindowId window, unsigned id) const;
    // The icon's tooltip as the tray shows it (empty when there is no such icon).
    std::string tooltip(platform::ui::WindowId window, unsigned id) const;
    // What a click of that button (1 left, 3 right) on the icon does, as the tray reports it.
    void click(platform::ui::WindowId window, unsigned id, int button);

  private:
    struct Item {
        GtkStatusIcon* icon = nullptr;
        NotifyIconData data;
    };
    void apply(Item& item, const NotifyIconData& data);
    void post(const Item& item, long buttonMessage) const;
    static void onActivate(GtkStatusIcon* icon, StatusIconHost* self);
    static void onPopupMenu(GtkStatusIcon* icon, unsigned button, unsigned time, StatusIconHost* self);
    const Item* find(GtkStatusIcon* icon) const;

    std::map<std::pair<platform::ui::WindowId, unsigned>, Item> items_;
};

}  // namespace platform::tray
