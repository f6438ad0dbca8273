#include "common/App.h"

#include "analytics/GoogleAnalyticsTracker.h"
#include "common/AppAnalyticsTracker.h"
#include "common/AppSettings.h"
#include "common/CrashReporter.h"
#include "common/IConfigurationProvider.h"
#include "common/IStartupHandler.h"
#include "common/InstanceLock.h"
#include "common/SystemUserAgent.h"
#include "common/TolvaneNode.h"
#include "common/UserStartupHandler.h"
#include "common/WinSparkleUpdater.h"
#include "platform/log/Log.h"
#include "utils/Text.h"

#include <CLI/CLI.hpp>

namespace common {

App::App(const std::wstring& commandLine) {
    // Process DPI awareness has no counterpart here: GTK scales each window itself.
    parseCommandArguments(commandLine);
}

App::~App() {
    // The lock goes first, then the members in reverse order (the updater before the tracker,
    // whose destruction waits for its queue).
    mutex.reset();
    updater.reset();
    commandLineArgs = {};
    startupHandler.reset();
    analyticsTracker.reset();
}

void App::parseCommandArguments(const std::wstring& commandLine) {
    CLI::App parser{"", ""};
    parser.add_flag("--autorun", commandLineArgs.autorun, "Start app without popping-up main window");
    parser.add_flag("--update", commandLineArgs.update, "Application launched as a result of the update");
    parser.add_option("--installerSessionId", commandLineArgs.installerSessionId, "Installer session ID")
        ->type_name("TEXT");
    parser.add_option("--downloadDate", commandLineArgs.downloadDate, "Date when installer was downloaded")
        ->type_name("TEXT");
    parser.add_option("--distId", commandLineArgs.distId, "Application distribution ID")->type_name("TEXT");
    for (const char* name : {"cid", "sid", "pid", "oid", "uid", "pbid"}) {
        const std::string key = name;
        parser
            .add_option_function<std::string>(
                "--" + key, [this, key](const std::string& value) { commandLineArgs.extra[key] = value; },
                key)
            ->type_name("TEXT");
    }
    try {
        parser.parse(utils::toUtf8(commandLine), false);
    } catch (const CLI::ParseError& e) {
        LOG_ERROR << e.what();
    }
}

bool App::lock() {
    const auto provider = getConfigurationProvider();
    mutex = std::make_unique<InstanceLock>(InstanceLock::defaultFolder(), provider->getProductGuid());
    if (mutex->isHeld()) return ownsMutex;
    LOG_WARNING << "App has already been running";
    ownsMutex = false;
    return false;
}

bool App::initialize() {
    const auto provider = getConfigurationProvider();
    // Start-up tagged the reports before the remote configuration was loaded.
    if (auto* reporter = CrashReporter::instance()) {
        reporter->setTag("app", provider->getCrashReportSourceName());
    }
    updater.reset();
    updater = createUpdater();
    if (updater) updater->checkForUpdates();
    createStartupHandler();
    analyticsTracker = std::make_shared<AppAnalyticsTracker>(createAnalyticsTracker(), provider->getProductName(),
                                                             provider->getVersion());
    analyticsTracker->trackScreen("Version");
    return true;
}

std::unique_ptr<Updater> App::createUpdater() {
    const auto provider = getConfigurationProvider();
    return std::make_unique<WinSparkleUpdater>(provider->getAppcastUrl(), provider->getUpdatePublicKey(),
                                               provider->getUpdateRegistryKey());
}

std::unique_ptr<analytics::AnalyticsTracker> App::createAnalyticsTracker() {
    const auto provider = getConfigurationProvider();
    analytics::GoogleAnalyticsTracker::Options options;
    options.collectorUrl = analytics::GoogleAnalyticsTracker::defaultCollectorUrl();
    options.systemUserAgent = obtainSystemUserAgent;
    return std::make_unique<analytics::GoogleAnalyticsTracker>(getSettings()->getUid(), provider->getTrackingId(),
                                                               "1", std::move(options));
}

void App::createStartupHandler() {
    const auto provider = getConfigurationProvider();
    startupHandler = std::make_shared<UserStartupHandler>(provider->getProductNameW(), provider->getModulePath(),
                                                          std::vector<std::wstring>{L"--autorun"});
}

bool App::isAutorun() const { return commandLineArgs.autorun; }

}  // namespace common
