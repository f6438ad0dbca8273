/*
 * Sends each balloon as one libnotify notification whose summary is the application name.
 * initNotifications must run first to set that name; once notifications are set up, later calls
 * only rename the sender.
 */
#include "platform/tray/Balloon.h"

#include "platform/log/Log.h"

#include <libnotify/notify.h>

namespace platform::tray {

void initNotifications(const std::string& displayName) {
    if (!notify_is_initted())
        notify_init(displayName.c_str());
    else
        notify_set_app_name(displayName.c_str());
}

bool showBalloon(const NotifyIconData& data) {
    if (data.info.empty()) return true;
    const char* summary = notify_get_app_name();
    NotifyNotification* notification =
        notify_notification_new(summary ? summary : "", data.info.c_str(),
                                data.balloonIcon.empty() ? nullptr : data.balloonIcon.c_str());
    // Quiet hours are the desktop's do-not-disturb, which normal urgency respects.
    notify_notification_set_urgency(notification, NOTIFY_URGENCY_NORMAL);
    GError* error = nullptr;
    // The notification is released whether or not it was shown; a failure is logged with the error
    // text and returns false.
    const bool shown = notify_notification_show(notification, &error);
    if (!shown) {
        LOG_WARNING << "Failed to show a notification: " << (error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    g_object_unref(notification);
    return shown;
}

}  // namespace platform::tray
