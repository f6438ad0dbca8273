#include "platform/tray/AppIndicatorHost.h"

#include "platform/tray/Balloon.h"
#include "platform/tray/DesktopTray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <memory>

namespace platform::tray {

namespace {

std::string itemName(const std::string& applicationId, platform::ui::WindowId window, unsigned id) {
    return applicationId + "-" + std::to_string(window) + "-" + std::to_string(id);
}

}  // namespace

AppIndicatorHost::AppIndicatorHost(std::string applicationId) : applicationId_(std::move(applicationId)) {
    if (!notify_is_initted()) initNotifications(applicationId_);
}

AppIndicatorHost::~AppIndicatorHost() {
    for (auto& [key, item] : items_) g_object_unref(item.indicator);
    if (menu_) g_object_unref(menu_);
}

void AppIndicatorHost::setMenu(GtkWidget* menu) {
    if (menu) g_object_ref(menu);
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
    for (auto& [key, item] : items_) app_indicator_set_menu(item.indicator, GTK_MENU(menu_));
}

bool AppIndicatorHost::hasTray() const {
    return statusNotifierHostPresent() || xembedTrayPresent();
}

bool AppIndicatorHost::hasIcon(platform::ui::WindowId window, unsigned id) const {
    return items_.count({window, id}) != 0;
}

void AppIndicatorHost::apply(Item& item, const NotifyIconData& data) {
    if ((data.flags & NIF_ICON) && !data.icon.empty()) {
        app_indicator_set_icon_full(item.indicator, data.icon.c_str(), "");
        item.data.icon = data.icon;
    }
    if (data.flags & NIF_TIP) {
        app_indicator_set_title(item.indicator, data.tip.c_str());
        item.data.tip = data.tip;
    }
    if (data.flags & NIF_MESSAGE) item.data.callbackMessage = data.callbackMessage;
}

bool AppIndicatorHost::notify(NotifyAction action, const NotifyIconData& data) {
    const auto key = std::make_pair(data.window, data.id);
    auto it = items_.find(key);
    switch (action) {
        case NotifyAction::add: {
            if (it != items_.end()) return false;
            AppIndicator* indicator =
                app_indicator_new(itemName(applicationId_, data.window, data.id).c_str(),
                                  data.icon.empty() ? "application-x-executable" : data.icon.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!indicator) return false;
            // An item without a menu is not shown by the desktop.
            if (!menu_) setMenu(gtk_menu_new());
            app_indicator_set_menu(indicator, GTK_MENU(menu_));
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            Item& item = items_[key];
            item.indicator = indicator;
            item.data = data;
            apply(item, data);
            if (data.flags & NIF_INFO) showBalloon(data);
            return true;
        }
        case NotifyAction::modify:
            if (it == items_.end()) return false;
            apply(it->second, data);
            if (data.flags & NIF_INFO) return showBalloon(data);
            return true;
        case NotifyAction::remove:
            if (it == items_.end()) return false;
            app_indicator_set_status(it->second.indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(it->second.indicator);
            items_.erase(it);
            return true;
    }
    return false;
}

bool AppIndicatorHost::showBalloon(const NotifyIconData& data) {
    return platform::tray::showBalloon(data);
}

}  // namespace platform::tray
