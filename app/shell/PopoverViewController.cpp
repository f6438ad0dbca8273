#include "app/shell/PopoverViewController.h"

#include "app/core/AppTelemetry.h"
#include "app/core/BonusEngine.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/OffersEngine.h"
#include "app/core/Settings.h"
#include "app/core/SqliteRepository.h"
#include "common/ActivityReporter.h"
#include "common/AppAnalyticsTracker.h"
#include "common/IStartupHandler.h"
#include "common/TolvaneNode.h"
#include "platform/tray/TrayHost.h"

namespace app {

PopoverViewController::PopoverViewController(std::shared_ptr<ConfigurationProvider> provider,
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
                                             std::shared_ptr<platform::tray::ITrayHost> trayHost)
    : webview::WebViewController(L"popover.html"),
      provider_(std::move(provider)),
      settings_(std::move(settings)),
      repository_(std::move(repository)),
      bonusEngine_(std::move(bonusEngine)),
      node_(std::move(node)),
      startupHandler_(std::move(startupHandler)),
      analytics_(std::move(analytics)),
      telemetry_(std::move(telemetry)),
      activityReporter_(std::move(activityReporter)),
      offersEngine_(offersEngine),
      autorun_(autorun),
      trayHost_(std::move(trayHost)) {}

PopoverViewController::~PopoverViewController() = default;

void PopoverViewController::ProcessWindowMessage(const platform::ui::Message& msg) {
    if (msg.message == platform::ui::WM_CREATE) OnCreate();
    else defWindowProc(msg);
}

}  // namespace app
