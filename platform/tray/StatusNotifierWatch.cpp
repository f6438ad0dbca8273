/*
 * Tracks whether a StatusNotifier host is registered on the session bus. The watcher's name
 * appearing starts an asynchronous Get of IsStatusNotifierHostRegistered, and its vanishing means
 * no host; the watcher's HostRegistered signal sets presence at once, HostUnregistered asks again.
 * set runs the callback only when the answer changes. One GCancellable covers the queries in
 * flight: it is replaced when the name vanishes and cancelled on destruction, so stale answers are
 * dropped. presentNow is a separate blocking check.
 */
#include "platform/tray/StatusNotifierWatch.h"

#include <gio/gio.h>

#include <string>

namespace platform::tray {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Arguments of org.freedesktop.DBus.Properties.Get, interface then property; the variant is
// floating, so the call that takes it consumes it.
GVariant* hostRegisteredQuery() {
    return g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered");
}

// The watcher's answer to the query; no answer (no watcher, an error) is no host.
bool hostRegisteredIn(GVariant* reply) {
    if (!reply) return false;
    GVariant* value = nullptr;
    // The boxed property value comes out with its own reference, released below.
    g_variant_get(reply, "(v)", &value);
    const bool registered =
        value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    return registered;
}

}  // namespace

bool StatusNotifierWatch::presentNow() {
    // Errors are discarded: no session bus means no host.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", hostRegisteredQuery(),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    const bool present = hostRegisteredIn(reply);
    if (reply) g_variant_unref(reply);
    g_object_unref(bus);
    return present;
}

StatusNotifierWatch::StatusNotifierWatch(bool present, std::function<void(bool)> changed)
    : changed_(std::move(changed)), present_(present) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a bus the watch keeps the given answer and the destructor finds every handle zero.
    if (!bus_) return;
    cancellable_ = g_cancellable_new();
    // The watcher says when a host comes or goes; the bus tells which peer holds its name.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, kWatcher, kWatcher, nullptr, kWatcherPath,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &StatusNotifierWatch::onSignal, this, nullptr);
    // GLib runs one of the two handlers after the first lookup, so a given answer of true with no
    // watcher running turns false through onVanished.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &StatusNotifierWatch::onAppeared,
                                            &StatusNotifierWatch::onVanished, this, nullptr);
}

StatusNotifierWatch::~StatusNotifierWatch() {
    // Unwatched and unsubscribed first, so no new ask starts while the rest is torn down.
    if (watch_) g_bus_unwatch_name(watch_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    // A query still under way answers into nothing.
    if (cancellable_) {
        // Pending calls finish later in the main context with CANCELLED; the callback checks that
        // before it uses the freed object.
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
    }
    if (bus_) g_object_unref(bus_);
}

void StatusNotifierWatch::ask() {
    g_dbus_connection_call(
        bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", hostRegisteredQuery(),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Cancelled: the watch is gone, or its name vanished since (which said so already).
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error) g_error_free(error);
            // Any other error or a missing reply makes the answer false.
            if (!cancelled) static_cast<StatusNotifierWatch*>(data)->set(hostRegisteredIn(reply));
            if (reply) g_variant_unref(reply);
        },
        this);
}

void StatusNotifierWatch::set(bool present) {
    // An unchanged answer does not reach the callback.
    if (present == present_) return;
    present_ = present;
    if (changed_) changed_(present);
}

void StatusNotifierWatch::onAppeared(GDBusConnection*, const char*, const char*, void* self) {
    static_cast<StatusNotifierWatch*>(self)->ask();
}

void StatusNotifierWatch::onVanished(GDBusConnection*, const char*, void* data) {
    auto* self = static_cast<StatusNotifierWatch*>(data);
    // An answer of the watcher that is gone no longer holds.
    g_cancellable_cancel(self->cancellable_);
    g_object_unref(self->cancellable_);
    self->cancellable_ = g_cancellable_new();
    self->set(false);
}

void StatusNotifierWatch::onSignal(GDBusConnection*, const char*, const char*, const char*,
                                   const char* signal, GVariant*, void* data) {
    auto* self = static_cast<StatusNotifierWatch*>(data);
    // The signal name may be null; an empty name matches neither branch.
    const std::string name = signal ? signal : "";
    // One host registered is enough; one gone may leave others.
    if (name == "StatusNotifierHostRegistered")
        self->set(true);
    else if (name == "StatusNotifierHostUnregistered")
        self->ask();
}

}  // namespace platform::tray
