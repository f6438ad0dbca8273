#pragma once
// The tray host of the desktop: one StatusNotifier item (Ayatana AppIndicator) per icon, balloons
// as desktop notifications. The desktop opens the menu on a click: the StatusNotifier protocol
// reports no mouse events, so the callback message is never posted. Main thread only.

#include "platform/tray/IconTableHost.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace platform::tray {

class AppIndicatorHost : public IconTableHost {
  public:
    // `applicationId` names the item on the bus and the sender of the notifications.
    explicit AppIndicatorHost(std::string applicationId);
    ~AppIndicatorHost() override;
    AppIndicatorHost(const AppIndicatorHost&) = delete;
    AppIndicatorHost& operator=(const AppIndicatorHost&) = delete;

    bool hasTray() const override;

    // The menu the desktop opens from the icon (a GtkMenu, kept alive by the caller).
    void setMenu(GtkWidget* menu);
    // Runs whenever the desktop's host is about to show the menu (it draws the menu itself, so
    // the menu is never mapped here): the last moment to bring its items up to date.
    void setAboutToShow(std::function<void()> aboutToShow) { aboutToShow_ = std::move(aboutToShow); }

  private:
    // The exported menu's root item of each icon tells when the host opens it.
    void watchMenuOpening(GObject* icon);
    static int onAboutToShow(GObject* root, AppIndicatorHost* self);
    static int onEvent(GObject* root, const char* name, void* value, unsigned timestamp,
                       AppIndicatorHost* self);

    GObject* createIcon(const NotifyIconData& data) override;
    void setIcon(GObject* icon, const std::string& image) override;
    void setTip(GObject* icon, const std::string& tip) override;
    void removeIcon(GObject* icon) override;

    std::string applicationId_;
    GtkWidget* menu_ = nullptr;
    std::function<void()> aboutToShow_;
    // The root items watched (referenced), to disconnect from them.
    std::vector<GObject*> roots_;
};

}  // namespace platform::tray
