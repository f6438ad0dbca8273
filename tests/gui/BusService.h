#pragma once
// A fake service of the desktop on the session bus (a notification server, a tray watcher): one
// object served on a connection and thread of its own, so that the main thread may wait for its
// answers and it may call the main thread's objects.

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace gui_testing {

class BusService {
  public:
    // `introspection` holds the one interface served at `path` under the bus name `name`.
    BusService(std::string name, std::string path, std::string introspection, GDBusInterfaceVTable vtable,
               void* data)
        : name_(std::move(name)),
          path_(std::move(path)),
          introspection_(std::move(introspection)),
          vtable_(vtable),
          data_(data),
          thread_([this] { serve(); }) {}
    ~BusService() {
        stop_ = true;
        // The service may still be starting: it looks at stop_ before it waits.
        while (!context_ && !done_) std::this_thread::yield();
        if (context_) g_main_context_wakeup(context_);
        thread_.join();
        if (context_) g_main_context_unref(context_);
    }
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // The name is owned: callers reach the service.
    bool ready() const { return owned_; }
    // The service's connection, for its own calls (on its thread).
    GDBusConnection* connection() const { return bus_; }
    // Runs `work` on the service's thread.
    void invoke(std::function<void()> work) {
        g_main_context_invoke_full(
            context_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

  private:
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        context_ = context;
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus_ = address
                   ? g_dbus_connection_new_for_address_sync(
                         address,
                         static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                         nullptr, nullptr, nullptr)
                   : nullptr;
        g_free(address);
        guint registration = 0;
        guint owner = 0;
        if (bus_ && info) {
            registration = g_dbus_connection_register_object(bus_, path_.c_str(), info->interfaces[0],
                                                             &vtable_, data_, nullptr, nullptr);
            owner = g_bus_own_name_on_connection(
                bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_REPLACE,
                [](GDBusConnection*, const gchar*, gpointer self) {
                    static_cast<BusService*>(self)->owned_ = true;
                },
                nullptr, this, nullptr);
        }
        while (!stop_) g_main_context_iteration(context, TRUE);
        if (owner) g_bus_unown_name(owner);
        if (registration) g_dbus_connection_unregister_object(bus_, registration);
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        if (info) g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(context);
        done_ = true;
    }

    std::string name_;
    std::string path_;
    std::string introspection_;
    GDBusInterfaceVTable vtable_;
    void* data_;
    GDBusConnection* bus_ = nullptr;
    std::atomic<bool> owned_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<GMainContext*> context_{nullptr};
    std::thread thread_;
};

}  // namespace gui_testing
