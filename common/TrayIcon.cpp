#include "common/TrayIcon.h"

#include "utils/Text.h"

namespace common {

using namespace platform::tray;

TrayIcon::TrayIcon(std::shared_ptr<ITrayHost> host, platform::ui::WindowId window, Icon icon, unsigned callbackMessage,
                   const std::wstring& tip)
    : host_(std::move(host)),
      window_(window),
      flags_(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP),
      callbackMessage_(callbackMessage),
      icon_(std::move(icon)) {
    if (!tip.empty()) tip_ = tip.substr(0, kMaxTip);
    if (host_) host_->notify(NotifyAction::add, record());
}

TrayIcon::~TrayIcon() {
    if (host_) host_->notify(NotifyAction::remove, record());
}

NotifyIconData TrayIcon::record() const {
    NotifyIconData data;
    data.window = window_;
    data.id = id();
    data.flags = flags_;
    data.callbackMessage = callbackMessage_;
    data.icon = icon_;
    data.tip = utils::toUtf8(tip_);
    return data;
}

void TrayIcon::update() {
    if (host_) host_->notify(NotifyAction::modify, record());
}

void TrayIcon::setTip(const std::wstring& tip) {
    if (!tip.empty()) tip_ = tip.substr(0, kMaxTip);
    update();
}

void TrayIcon::showBalloon(const Icon& balloonIcon, const std::wstring& text) {
    NotifyIconData balloon;
    balloon.window = window_;
    balloon.id = id();
    balloon.flags = NIF_INFO;
    balloon.infoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME;
    balloon.balloonIcon = balloonIcon;
    balloon.info = utils::toUtf8(text.substr(0, kMaxBalloon));
    if (host_) host_->notify(NotifyAction::modify, balloon);
}

}  // namespace common
