/*
 * Holds one IconTableHost at a time and forwards notify and lastClick to it: an AppIndicatorHost
 * while a StatusNotifier host is registered, else a StatusIconHost. The StatusNotifierWatch
 * reports each change of that answer to follow. follow removes every icon from the old host,
 * builds the other kind and adds the same records there without their balloon, then runs the
 * tray-changed callback.
 */
#include "platform/tray/DesktopTrayHost.h"

#include "platform/tray/AppIndicatorHost.h"
#include "platform/tray/Balloon.h"
#include "platform/tray/DesktopTray.h"
#include "platform/tray/StatusIconHost.h"
#include "platform/tray/StatusNotifierWatch.h"

#include <vector>

namespace platform::tray {

DesktopTrayHost::DesktopTrayHost(std::string applicationId, const std::string& displayName, GtkWidget* menu,
                                 std::function<void()> aboutToShow)
    : applicationId_(std::move(applicationId)),
      menu_(menu),
      aboutToShow_(std::move(aboutToShow)),
      statusNotifier_(statusNotifierHostPresent()) {
    initNotifications(displayName);
    host_ = makeHost();
    // The watch starts from the answer the constructor already used, so it reports only later
    // changes; its callback captures this, which is why the destructor resets it first.
    watch_ =
        std::make_unique<StatusNotifierWatch>(statusNotifier_, [this](bool present) { follow(present); });
}

DesktopTrayHost::~DesktopTrayHost() {
    // No change is told while the icons go.
    watch_.reset();
    // Cleared before host_ goes, so an embedded-changed callback fired while the XEmbed icons are
    // torn down finds it empty.
    trayChanged_ = {};
    host_.reset();
}

std::unique_ptr<IconTableHost> DesktopTrayHost::makeHost() const {
    if (statusNotifier_) {
        auto host = std::make_unique<AppIndicatorHost>(applicationId_);
        host->setAboutToShow(aboutToShow_);
        host->setMenu(menu_);
        return host;
    }
    auto host = std::make_unique<StatusIconHost>();
    // An XEmbed tray took the icons or let them go.
    host->setEmbeddedChanged([this] {
        if (trayChanged_) trayChanged_();
    });
    return host;
}

bool DesktopTrayHost::notify(NotifyAction action, const NotifyIconData& data) {
    return host_->notify(action, data);
}

std::optional<platform::ui::Point> DesktopTrayHost::lastClick() const {
    return host_->lastClick();
}

bool DesktopTrayHost::hasTray() const {
    // A StatusNotifier host counts as a tray at once; otherwise the StatusIconHost answers.
    return statusNotifier_ || host_->hasTray();
}

void DesktopTrayHost::follow(bool hostPresent) {
    // A repeated report of the same kind moves nothing.
    if (hostPresent == statusNotifier_) return;
    // Copied first, since each remove below erases its record from the table.
    const std::vector<NotifyIconData> icons = host_->records();
    for (const auto& icon : icons) host_->notify(NotifyAction::remove, icon);
    statusNotifier_ = hostPresent;
    host_ = makeHost();
    for (NotifyIconData icon : icons) {
        // The same icons; a balloon shown once is not shown again.
        icon.flags &= ~NIF_INFO;
        icon.info.clear();
        host_->notify(NotifyAction::add, icon);
    }
    if (trayChanged_) trayChanged_();
}

}  // namespace platform::tray
