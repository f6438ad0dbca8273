/*
 * Shows tray icons as AppIndicator items that all share one GtkMenu, and reports each opening of
 * that menu through the aboutToShow callback. createIcon builds an item named from the application
 * id, window and icon id, gives it the shared menu (an empty one if none is set yet) and watches
 * the root node of the item's exported dbusmenu. setMenu puts the new menu on every existing item
 * and watches again, since an item may export a new root. Removing an icon only makes its item
 * passive; watched roots stay referenced until destruction, which disconnects and releases them.
 */
#include "platform/tray/AppIndicatorHost.h"

#include "platform/tray/Balloon.h"
#include "platform/tray/DesktopTray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <libnotify/notify.h>

namespace platform::tray {

namespace {

// Example: applicationId "app", window 3 and id 1 give "app-3-1", so icons of different windows
// get distinct names.
std::string itemName(const std::string& applicationId, platform::ui::WindowId window, unsigned id) {
    return applicationId + "-" + std::to_string(window) + "-" + std::to_string(id);
}

}  // namespace

// Notifications are set up only when nothing has set them up yet, which keeps a sender name set
// elsewhere.
AppIndicatorHost::AppIndicatorHost(std::string applicationId) : applicationId_(std::move(applicationId)) {
    if (!notify_is_initted()) initNotifications(applicationId_);
}

// Handlers are disconnected before the unref, since a root that another owner keeps alive could
// otherwise call into a destroyed host.
AppIndicatorHost::~AppIndicatorHost() {
    for (GObject* root : roots_) {
        g_signal_handlers_disconnect_by_data(root, this);
        g_object_unref(root);
    }
    if (menu_) g_object_unref(menu_);
}

void AppIndicatorHost::setMenu(GtkWidget* menu) {
    // The new menu is referenced before the old one is released, so passing the current menu again
    // does not free it.
    if (menu) g_object_ref(menu);
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
    for (const auto& [key, item] : items()) {
        app_indicator_set_menu(APP_INDICATOR(item.icon), GTK_MENU(menu_));
        watchMenuOpening(item.icon);
    }
}

void AppIndicatorHost::watchMenuOpening(GObject* icon) {
    DbusmenuServer* server = nullptr;
    // Object properties come back as new references, released here once they are no longer needed;
    // a root that is already watched is released at once, so roots_ holds one reference per
    // distinct root.
    g_object_get(icon, "dbus-menu-server", &server, nullptr);
    if (!server) return;
    GObject* root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    g_object_unref(server);
    if (!root) return;
    for (GObject* watched : roots_) {
        if (watched == root) {
            g_object_unref(root);
            return;
        }
    }
    roots_.push_back(root);
    g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(&AppIndicatorHost::onAboutToShow), this);
    // Hosts that skip AboutToShow still send the "opened" event.
    g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_EVENT, G_CALLBACK(&AppIndicatorHost::onEvent), this);
}

int AppIndicatorHost::onAboutToShow(GObject*, AppIndicatorHost* self) {
    if (self->aboutToShow_) self->aboutToShow_();
    return FALSE;
}

// Only the "opened" event counts; a host that sends both it and AboutToShow runs aboutToShow_
// twice for one opening.
int AppIndicatorHost::onEvent(GObject*, const char* name, void*, unsigned, AppIndicatorHost* self) {
    if (name && std::string(name) == DBUSMENU_MENUITEM_EVENT_OPENED && self->aboutToShow_)
        self->aboutToShow_();
    return FALSE;
}

bool AppIndicatorHost::hasTray() const {
    // A host of either protocol is enough.
    return statusNotifierHostPresent() || xembedTrayPresent();
}

GObject* AppIndicatorHost::createIcon(const NotifyIconData& data) {
    AppIndicator* indicator =
        app_indicator_new(itemName(applicationId_, data.window, data.id).c_str(),
                          data.icon.empty() ? "application-x-executable" : data.icon.c_str(),
                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return nullptr;
    // An item without a menu is not shown by the desktop.
    if (!menu_) setMenu(gtk_menu_new());
    app_indicator_set_menu(indicator, GTK_MENU(menu_));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    watchMenuOpening(G_OBJECT(indicator));
    return G_OBJECT(indicator);
}

void AppIndicatorHost::setIcon(GObject* icon, const std::string& image) {
    // The empty string is the icon's accessible description.
    app_indicator_set_icon_full(APP_INDICATOR(icon), image.c_str(), "");
}

void AppIndicatorHost::setTip(GObject* icon, const std::string& tip) {
    app_indicator_set_title(APP_INDICATOR(icon), tip.c_str());
}

void AppIndicatorHost::removeIcon(GObject* icon) {
    app_indicator_set_status(APP_INDICATOR(icon), APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace platform::tray
