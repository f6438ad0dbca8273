#pragma once
// The notification-area host: an icon per (window, id) with a tooltip, mouse events posted to the
// owning window as its callback message, and balloon notifications. Main thread only.

#include "platform/ui/Messages.h"
#include "platform/ui/Screen.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::tray {

// A themed icon name or the path of an image file.
using Icon = std::string;

enum class NotifyAction { add, modify, remove };

inline constexpr unsigned NIF_MESSAGE = 0x01;
inline constexpr unsigned NIF_ICON = 0x02;
inline constexpr unsigned NIF_TIP = 0x04;
inline constexpr unsigned NIF_INFO = 0x10;
inline constexpr unsigned NIF_SHOWTIP = 0x80;
inline constexpr unsigned NIIF_USER = 0x04;
inline constexpr unsigned NIIF_RESPECT_QUIET_TIME = 0x80;

struct NotifyIconData {
    platform::ui::WindowId window = 0;
    unsigned id = 0;
    unsigned flags = 0;
    unsigned callbackMessage = 0;
    Icon icon;
    std::string tip;   // UTF-8
    std::string info;  // UTF-8 balloon text
    unsigned infoFlags = 0;
    Icon balloonIcon;

    bool operator==(const NotifyIconData&) const = default;
};

class ITrayHost {
  public:
    virtual ~ITrayHost() = default;
    // Adds, changes (the fields that `flags` names) or removes the icon of (window, id).
    // NIF_INFO in a change shows a balloon. False when the host refused.
    virtual bool notify(NotifyAction action, const NotifyIconData& data) = 0;
    // Whether the desktop has a tray that shows the icons now; without one a window hidden to
    // the tray could not be brought back.
    virtual bool hasTray() const { return true; }
    // `changed` runs whenever a tray comes or goes (hasTray may answer otherwise from then on).
    virtual void setTrayChanged(std::function<void()> changed) { (void)changed; }
    // Where the last click that the tray reported was made, when the tray shows where: on the
    // clicked icon. A tray drawn by a compositor hands the click on with a place of its own making,
    // and the X server's pointer is then where it last was over an X window.
    virtual std::optional<platform::ui::Point> lastClick() const { return std::nullopt; }
};

}  // namespace platform::tray
