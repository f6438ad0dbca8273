#pragma once
// A StatusNotifier watcher and host of the test's own on the session bus: it records the item
// that registers and opens its menu as a host does. Shared by the window tests of the tray.

#include "tests/gui/BusService.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gui_testing {

// org.kde.StatusNotifierWatcher, with a registered host unless told otherwise; a host registers
// and goes as a panel's does, with the watcher's signals. On request it opens the menu of the item
// registered last as a host does (AboutToShow on the root, then GetLayout) and keeps the labels.
class FakeStatusNotifierHost {
  public:
    explicit FakeStatusNotifierHost(bool hostRegistered = true)
        : hostRegistered_(hostRegistered),
          service_("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "<node><interface name='org.kde.StatusNotifierWatcher'>"
                   "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                   "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                   "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                   "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                   "<property name='ProtocolVersion' type='i' access='read'/>"
                   "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                   "<signal name='StatusNotifierHostRegistered'/>"
                   "<signal name='StatusNotifierHostUnregistered'/>"
                   "</interface></node>",
                   GDBusInterfaceVTable{
                       &FakeStatusNotifierHost::onCall, &FakeStatusNotifierHost::onProperty, nullptr, {}},
                   this) {}
    bool ready() const { return service_.ready(); }
    bool itemRegistered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !item_.empty();
    }
    // Forgets the item registered so far (to see the next registration).
    void forgetItem() {
        std::lock_guard<std::mutex> lock(mutex_);
        item_.clear();
        itemName_.clear();
    }
    // The host registers, or goes while the watcher stays, and the watcher says so.
    void setHostRegistered(bool registered) {
        hostRegistered_ = registered;
        service_.invoke([this, registered] {
            g_dbus_connection_emit_signal(
                service_.connection(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                nullptr);
        });
    }
    // Opens the menu on the host's thread; labels() answers once it is read.
    void openMenu() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            labels_.reset();
        }
        service_.invoke([this] { readMenu(); });
    }
    std::optional<std::vector<std::string>> labels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return labels_;
    }

  private:
    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeStatusNotifierHost*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard<std::mutex> lock(self->mutex_);
            // An item names its object path (then the sender is its bus name) or its bus name.
            self->itemName_ = service && service[0] == '/' ? sender : service;
            self->item_ = service && service[0] == '/' ? service : "/StatusNotifierItem";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer data) {
        auto* self = static_cast<FakeStatusNotifierHost*>(data);
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->hostRegistered_);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    // Each call may take as long as the test waits for the labels: on a loaded machine the item's
    // answer can take seconds.
    void readMenu() {
        constexpr int kCallMs = 15000;
        std::string name;
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            name = itemName_;
            path = item_;
        }
        std::vector<std::string> found;
        GDBusConnection* bus = service_.connection();
        GVariant* menu = g_dbus_connection_call_sync(
            bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
        if (menu) {
            GVariant* value = nullptr;
            g_variant_get(menu, "(v)", &value);
            const std::string menuPath = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
            g_variant_unref(menu);
            GVariant* shown = g_dbus_connection_call_sync(
                bus, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "AboutToShow",
                g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
            if (shown) g_variant_unref(shown);
            const gchar* const allProperties[] = {nullptr};
            GVariant* layout =
                g_dbus_connection_call_sync(bus, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                            "GetLayout", g_variant_new("(ii^as)", 0, 1, allProperties),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
            if (layout) {
                GVariant* root = g_variant_get_child_value(layout, 1);
                GVariant* children = g_variant_get_child_value(root, 2);
                for (gsize i = 0; i < g_variant_n_children(children); ++i) {
                    GVariant* boxed = g_variant_get_child_value(children, i);
                    GVariant* child = g_variant_get_variant(boxed);
                    GVariant* properties = g_variant_get_child_value(child, 1);
                    const gchar* label = nullptr;
                    if (g_variant_lookup(properties, "label", "&s", &label)) found.emplace_back(label);
                    g_variant_unref(properties);
                    g_variant_unref(child);
                    g_variant_unref(boxed);
                }
                g_variant_unref(children);
                g_variant_unref(root);
                g_variant_unref(layout);
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        labels_ = found;
    }

    std::atomic<bool> hostRegistered_;
    std::mutex mutex_;
    std::string itemName_;
    std::string item_;
    std::optional<std::vector<std::string>> labels_;
    // Last: it serves until it goes, and the above must outlive its calls.
    BusService service_;
};

}  // namespace gui_testing
