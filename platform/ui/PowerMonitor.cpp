/*
 * Turns logind's PrepareForSleep signal into WM_POWERBROADCAST messages that are posted through
 * the main message queue to one target window. Each constructor holds its own reference to a bus
 * connection and subscribes once. The callback receives this as user data. The destructor
 * unsubscribes before dropping the connection, so no further signal reaches the object after it is
 * gone. A monitor with no connection or no subscription stays quiet, and listening() reports it.
 */
#include "platform/ui/PowerMonitor.h"

#include "platform/log/Log.h"
#include "platform/ui/MessageQueue.h"

#include <gio/gio.h>

namespace platform::ui {

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
}

PowerMonitor::PowerMonitor(WindowId target) : target_(target) {
    GError* error = nullptr;
    // The reference returned here is owned by the monitor and released in the destructor.
    connection_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!connection_) {
        LOG_WARNING << "Failed to reach the system bus; no power notifications: "
                    << (error ? error->message : "unknown error");
        // The error is freed once it has been logged, so a failed constructor leaks nothing and
        // leaves subscription_ at 0.
        g_clear_error(&error);
        return;
    }
    subscribe(kLogind);
}

PowerMonitor::PowerMonitor(WindowId target, GDBusConnection* connection, const std::string& sender)
    : target_(target), connection_(connection ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr) {
    if (connection_) subscribe(sender);
}

PowerMonitor::~PowerMonitor() {
    // A subscription id of 0 means subscribe never ran, so there is nothing to unsubscribe.
    if (connection_ && subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    if (connection_) g_object_unref(connection_);
}

void PowerMonitor::subscribe(const std::string& sender) {
    // Delivered in the main context of the subscribing thread, the main thread.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, sender.c_str(), "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            // A signal whose arguments are not a single boolean is ignored rather than read
            // wrongly.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            gboolean sleeping = FALSE;
            g_variant_get(parameters, "(b)", &sleeping);
            // self is the this passed below. TRUE arrives before sleep and maps to PBT_APMSUSPEND;
            // FALSE arrives after waking and maps to PBT_APMRESUMEAUTOMATIC.
            MessageQueue::main().post(static_cast<PowerMonitor*>(self)->target_, WM_POWERBROADCAST,
                                      sleeping ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC, 0);
        },
        this, nullptr);
}

}  // namespace platform::ui
