/*
 * Holds what every application shares: parsing of the command line, the single-instance lock with
 * its channel for show requests, and the services that initialize builds. checkCommandLine parses
 * into a throwaway set of arguments to answer help, version or errors before the application is
 * built, while the constructor parses the same options into commandLineArgs and only logs errors.
 * lock and initialize ask the derived class for the configuration provider, and
 * createAnalyticsTracker also asks it for the settings, so both must exist before these calls.
 */
#include "common/App.h"

#include "analytics/GoogleAnalyticsTracker.h"
#include "common/AppAnalyticsTracker.h"
#include "common/AppSettings.h"
#include "common/CrashReporter.h"
#include "common/IConfigurationProvider.h"
#include "common/IStartupHandler.h"
#include "common/InstanceChannel.h"
#include "common/InstanceLock.h"
#include "common/SystemUserAgent.h"
#include "common/TolvaneNode.h"
#include "common/UserStartupHandler.h"
#include "common/WinSparkleUpdater.h"
#include "platform/log/Log.h"
#include "utils/Text.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace common {

App::App(const std::wstring& commandLine) {
    // Process DPI awareness has no counterpart here: GTK scales each window itself.
    parseCommandArguments(commandLine);
}

App::~App() = default;

namespace {

// The options, in the order of their help; values land in `args`.
void defineOptions(CLI::App& parser, App::CommandLineArgs& args) {
    parser.add_flag("--autorun", args.autorun, "Start app without popping-up main window");
    parser.add_flag("--update", args.update, "Application launched as a result of the update");
    parser.add_option("--installerSessionId", args.installerSessionId, "Installer session ID")
        ->type_name("TEXT");
    parser.add_option("--downloadDate", args.downloadDate, "Date when installer was downloaded")
        ->type_name("TEXT");
    parser.add_option("--distId", args.distId, "Application distribution ID")->type_name("TEXT");
    // Each of these options adds an entry to args.extra under its bare name, which is also its
    // description; an option that is not given adds none.
    for (const char* name : {"cid", "sid", "pid", "oid", "uid", "pbid"}) {
        const std::string key = name;
        parser
            .add_option_function<std::string>(
                "--" + key, [&args, key](const std::string& value) { args.extra[key] = value; }, key)
            ->type_name("TEXT");
    }
}

}  // namespace

App::CommandLineCheck App::checkCommandLine(const std::wstring& commandLine) {
    CommandLineCheck check;
    CommandLineArgs ignored;
    // CLI11 takes the description first and the program's name, shown in the help, second.
    CLI::App parser{"", "orbelin"};
    defineOptions(parser, ignored);
    parser.add_flag("--version", check.version, "Print the program's name and version and exit");
    try {
        // false: the text holds no program name, so the first word is already an option.
        parser.parse(utils::toUtf8(commandLine), false);
    } catch (const CLI::CallForHelp&) {
        check.help = true;
        check.helpText = parser.help();
    } catch (const CLI::CallForAllHelp&) {
        check.help = true;
        check.helpText = parser.help();
    } catch (const CLI::ParseError& e) {
        check.error = e.what();
    }
    return check;
}

void App::parseCommandArguments(const std::wstring& commandLine) {
    // This parser defines no --version option, so such an argument only produces a logged parse
    // error here.
    CLI::App parser{"", ""};
    defineOptions(parser, commandLineArgs);
    try {
        parser.parse(utils::toUtf8(commandLine), false);
    } catch (const CLI::ParseError& e) {
        LOG_ERROR << e.what();
    }
}

bool App::lock() {
    // A second call keeps the lock it holds: a new one would be refused by this very instance.
    if (mutex && mutex->isHeld()) return true;
    const auto provider = getConfigurationProvider();
    const auto folder = InstanceLock::defaultFolder();
    // A lock that was refused earlier is replaced, so a retry checks again whether the other
    // instance has gone.
    mutex = std::make_unique<InstanceLock>(folder, provider->getProductGuid());
    if (mutex->isHeld()) {
        // The channel exists only while this instance holds the lock; its callback captures this,
        // and App.h destroys it first.
        showRequests = std::make_unique<InstanceChannel>(
            folder, provider->getProductGuid(), [this](const std::string& token) { onShowRequest(token); });
        // A call refused earlier, while another instance still ran, no longer holds.
        ownsMutex = true;
        return true;
    }
    LOG_WARNING << "App has already been running";
    ownsMutex = false;
    const std::string name = provider->getProductName();
    // The token lets the running instance raise its window for this start; the result only chooses
    // the message on stderr.
    if (InstanceChannel::requestShow(folder, provider->getProductGuid(), activationToken))
        std::cerr << name << " is already running: its window is shown." << std::endl;
    else
        std::cerr << name << " is already running, but did not answer the request to show its window."
                  << std::endl;
    return false;
}

bool App::initialize() {
    const auto provider = getConfigurationProvider();
    // Start-up tagged the reports before the remote configuration was loaded.
    if (auto* reporter = CrashReporter::instance()) {
        reporter->setTag("app", provider->getCrashReportSourceName());
    }
    // The old updater goes before the new one is made, so two never exist at once.
    updater.reset();
    updater = createUpdater();
    // A derived createUpdater may return null, which means no update check.
    if (updater) updater->checkForUpdates();
    createStartupHandler();
    analyticsTracker = std::make_shared<AppAnalyticsTracker>(
        createAnalyticsTracker(), provider->getProductName(), provider->getVersion());
    // The first screen, so both the history and the previous screen stay "None".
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
    return std::make_unique<analytics::GoogleAnalyticsTracker>(
        getSettings()->getUid(), provider->getTrackingId(), "1", std::move(options));
}

void App::createStartupHandler() {
    const auto provider = getConfigurationProvider();
    startupHandler = std::make_shared<UserStartupHandler>(
        provider->getProductNameW(), provider->getModulePath(), std::vector<std::wstring>{L"--autorun"});
}

bool App::isAutorun() const {
    return commandLineArgs.autorun;
}

}  // namespace common
