#pragma once
// The application's icon in the notification area: its tooltip, balloons, and removal.
// Main thread only.

#include "platform/tray/TrayHost.h"
#include "platform/ui/Messages.h"

#include <memory>
#include <string>

namespace common {

class TrayIcon {
public:
    static constexpr std::size_t kMaxTip = 63;
    static constexpr std::size_t kMaxBalloon = 255;

    // Adds the icon; the tooltip only when `tip` is not empty. The host's answer is not looked at.
    TrayIcon(std::shared_ptr<platform::tray::ITrayHost> host, platform::ui::WindowId window,
             platform::tray::Icon icon, unsigned callbackMessage, const std::wstring& tip);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    unsigned id() const { return 0; }
    const std::wstring& tip() const { return tip_; }

    // Sends the stored record again.
    void update();
    // Keeps at most 63 characters; an empty text keeps the previous tooltip and still updates.
    void setTip(const std::wstring& tip);
    // A balloon with its own icon and at most 255 characters, respecting quiet time; the stored
    // record is not changed, so later updates show no balloon.
    void showBalloon(const platform::tray::Icon& balloonIcon, const std::wstring& text);

private:
    platform::tray::NotifyIconData record() const;

    std::shared_ptr<platform::tray::ITrayHost> host_;
    platform::ui::WindowId window_;
    unsigned flags_;
    unsigned callbackMessage_;
    platform::tray::Icon icon_;
    std::wstring tip_;
};

}  // namespace common
