#pragma once
// The popover: the program's main page "popover.html" in a window next to the tray icon, hidden
// while it has no focus, with the tray icon and its menu.

#include "webview/WebViewController.h"

#include <memory>

namespace common {
class TolvaneNode;
class IStartupHandler;
class AppAnalyticsTracker;
class ActivityReporter;
}  // namespace common

namespace platform::tray {
class ITrayHost;
}

namespace app {

class ConfigurationProvider;
class Settings;
class SqliteRepository;
class BonusEngine;
class AppTelemetry;
class OffersEngine;

class PopoverViewController : public webview::WebViewController {
public:
    // `trayHost` replaces the desktop's tray host (tests hand in a recording one).
    PopoverViewController(std::shared_ptr<ConfigurationProvider> provider,
                          std::shared_ptr<Settings> settings,
                          std::shared_ptr<SqliteRepository> repository,
                          std::shared_ptr<BonusEngine> bonusEngine,
                          std::shared_ptr<common::TolvaneNode> node,
                          std::shared_ptr<common::IStartupHandler> startupHandler,
                          std::shared_ptr<common::AppAnalyticsTracker> analytics,
                          std::shared_ptr<AppTelemetry> telemetry,
                          std::shared_ptr<common::ActivityReporter> activityReporter,
                          OffersEngine* offersEngine,
                          int autorun,
                          std::shared_ptr<platform::tray::ITrayHost> trayHost = nullptr);
    ~PopoverViewController() override;

protected:
    void ProcessWindowMessage(const platform::ui::Message& msg) override;
    bool isInitiallyVisible() override { return false; }

private:
    std::shared_ptr<ConfigurationProvider> provider_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<SqliteRepository> repository_;
    std::shared_ptr<BonusEngine> bonusEngine_;
    std::shared_ptr<common::TolvaneNode> node_;
    std::shared_ptr<common::IStartupHandler> startupHandler_;
    std::shared_ptr<common::AppAnalyticsTracker> analytics_;
    std::shared_ptr<AppTelemetry> telemetry_;
    std::shared_ptr<common::ActivityReporter> activityReporter_;
    OffersEngine* offersEngine_;
    int autorun_;
    std::shared_ptr<platform::tray::ITrayHost> trayHost_;
};

}  // namespace app
