#include "platform/tray/DesktopTray.h"

#include "platform/tray/AppIndicatorHost.h"
#include "platform/tray/Balloon.h"
#include "platform/tray/StatusIconHost.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <string>

namespace platform::tray {

namespace {
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
}

bool statusNotifierHostPresent() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool present = false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        present =
            value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return present;
}

bool xembedTrayPresent() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    const Atom atom = XInternAtom(x, selection.c_str(), False);
    return XGetSelectionOwner(x, atom) != None;
#else
    return false;
#endif
}

DesktopTrayHost makeDesktopTrayHost(const std::string& applicationId, const std::string& displayName,
                                    GtkWidget* menu, std::function<void()> aboutToShow) {
    initNotifications(displayName);
    if (statusNotifierHostPresent()) {
        auto host = std::make_shared<AppIndicatorHost>(applicationId);
        host->setAboutToShow(std::move(aboutToShow));
        host->setMenu(menu);
        return {host, false};
    }
    return {std::make_shared<StatusIconHost>(), true};
}

}  // namespace platform::tray
