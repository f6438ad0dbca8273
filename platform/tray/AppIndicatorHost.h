#pragma once
// The tray host of the desktop: one StatusNotifier item (Ayatana AppIndicator) per icon, balloons
// as desktop notifications. The desktop opens the menu on a click: the StatusNotifier protocol
// reports no mouse events, so the callback message is never posted. Main thread only.

#include "platform/tray/TrayHost.h"

#include <map>
#include <string>
#include <utility>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace platform::tray {

class AppIndicatorHost : public ITrayHost {
  public:
    // `applicationId` names the item on the bus and the sender of the notifications.
    explicit AppIndicatorHost(std::string applicationId);
    ~AppIndicatorHost() override;
    AppIndicatorHost(const AppIndicatorHost&) = delete;
    AppIndicatorHost& operator=(const AppIndicatorHost&) = delete;

    bool notify(NotifyAction action, const NotifyIconData& data) override;

    // The menu the desktop opens from the icon (a GtkMenu, kept alive by the caller).
    void setMenu(GtkWidget* menu);

    bool hasIcon(platform::ui::WindowId window, unsigned id) const;
    bool hasTray() const override;

  private:
    struct Item {
        AppIndicator* indicator = nullptr;
        NotifyIconData data;
    };
    void apply(Item& item, const NotifyIconData& data);
    bool showBalloon(const NotifyIconData& data);

    std::string applicationId_;
    GtkWidget* menu_ = nullptr;
    std::map<std::pair<platform::ui::WindowId, unsigned>, Item> items_;
};

}  // namespace platform::tray
