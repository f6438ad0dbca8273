#pragma once
// Balloons as desktop notifications, shared by the tray hosts. Main thread only.

#include "platform/tray/TrayHost.h"

#include <string>

namespace platform::tray {

// Names the sender of the notifications (the program's display name, such as "Orbelin").
void initNotifications(const std::string& displayName);

// Shows data.info with data.balloonIcon; the summary is the sender's name, since a balloon has
// no title. True when the desktop took it; an empty text shows nothing and counts as shown.
bool showBalloon(const NotifyIconData& data);

}  // namespace platform::tray
