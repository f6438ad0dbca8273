#include "app/shell/Application.h"

#include "analytics/EventDispatcher.h"
#include "app/core/ActivityReporter.h"
#include "app/core/AppTelemetry.h"
#include "app/core/BackendClients.h"
#include "app/core/BackendWorker.h"
#include "app/core/BonusEngine.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/DailyReporter.h"
#include "app/core/KestroPlugin.h"
#include "app/core/OffersEngine.h"
#include "app/core/OffersProvider.h"
#include "app/core/Outbox.h"
#include "app/core/PointsManager.h"
#include "app/core/Settings.h"
#include "app/core/SqliteRepository.h"
#include "app/core/SweepstakesApi.h"
#include "app/core/SweepstakesEngine.h"
#include "app/core/UsersManager.h"
#include "app/shell/OnboardingViewController.h"
#include "app/shell/PopoverViewController.h"
#include "app/shell/SignalBridge.h"
#include "app/shell/TrayMenu.h"
#include "common/ActivityApi.h"
#include "common/AppAnalyticsTracker.h"
#include "common/ConfigApi.h"
#include "common/CrashReporter.h"
#include "common/ErrorBoxViewController.h"
#include "common/RequestException.h"
#include "common/TelemetryUtils.h"
#include "common/TolvaneNode.h"
#include "common/UniversalBinaryJsonSerializer.h"
#include "platform/log/Log.h"
#include "platform/ui/MessageQueue.h"
#include "utils/Exceptions.h"
#include "utils/Files.h"
#include "utils/Paths.h"
#include "utils/System.h"

#include <Poco/Exception.h>
#include <glib.h>

#include <cxxabi.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <typeinfo>

namespace app {
namespace {

// What the last ping and the posts on their way get at shutdown before the program exits.
constexpr std::chrono::seconds kNetworkShutdownBudget{3};

// The workers' answers reach the main thread through its message queue.
void postToMain(std::function<void()> work) {
    platform::ui::MessageQueue::main().postFunction(std::move(work));
}

// A parse error quotes the text where it stopped, which may hold a key of the configuration.
std::string withoutQuotedInput(std::string text) {
    const auto quoted = text.find("; last read:");
    if (quoted != std::string::npos) text.erase(quoted);
    return text;
}

std::string typeName(const std::exception& error) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : typeid(error).name();
    std::free(demangled);
    return name;
}

}  // namespace

Application::Application(std::shared_ptr<ConfigurationProvider> provider_, const std::wstring& commandLine)
    : common::App(commandLine),
      provider(std::move(provider_)),
      backendClients(std::make_shared<BackendClients>()),
      requests(std::make_shared<BackendWorker>(postToMain, "requests")),
      deliveries(std::make_shared<BackendWorker>(postToMain, "deliveries")) {}

Application::~Application() {
    // Every queue gets the one shutdown budget. The web-analytics queue drains while the rest goes
    // down, instead of after it: with a backend that does not answer, the waits do not add up.
    limitNetwork();
    std::thread analyticsDrain;
    if (analyticsTracker) {
        try {
            analyticsDrain =
                std::thread([tracker = std::move(analyticsTracker)]() mutable { tracker.reset(); });
        } catch (const std::system_error& e) {
            LOG_ERROR << "Failed to start a thread: " << e.what();
        }
    }
    stopNetwork();
    try {
        if (node && node->isRunning()) {
            // Ticks the store refused are stored while the users manager still holds their user.
            if (bonusEngine) bonusEngine->stopSession();
            UsersManager::instance().shutdown();
        }
        if (settings) settings->saveAsync();
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
    offersEngine.reset();
    offersProvider.reset();
    activityReporter.reset();
    telemetry.reset();
    bonusEngine.reset();
    outbox.reset();
    node.reset();
    repository.reset();
    settings.reset();
    provider.reset();
    configApi.reset();
    // With the node stopped the users manager still holds the store; the process-wide manager
    // would close it only after the database layer's own statics are gone.
    UsersManager::instance().shutdown();
    if (analyticsDrain.joinable()) analyticsDrain.join();
}

std::shared_ptr<common::AppSettings> Application::getSettings() {
    return settings;
}

std::shared_ptr<common::IConfigurationProvider> Application::getConfigurationProvider() {
    return provider;
}

std::shared_ptr<common::TolvaneNode> Application::getNode() {
    return node;
}

void Application::takeInstanceLock() {
    instanceLockTaken = true;
    common::App::lock();
}

bool Application::lock() {
    // Taken once, at the start of initialize, so that a second instance writes nothing at all.
    if (!instanceLockTaken) takeInstanceLock();
    if (ownsInstanceLock()) return true;
    if (telemetry) telemetry->sendWarning("MultiInstance", "Attempt to start 2nd instance");
    return false;
}

bool Application::initialize() {
    try {
        takeInstanceLock();
        initSettings();
        initRemoteConfig();
        initTelemetry();
        if (!lock()) return false;
        // The distribution match of a first run follows the configuration fetch's answer; the onboarding
        // may end the first run before that.
        firstRun = settings->isFirstRun();
        telemetry->setTrackingParams(provider->getTrackingParams());
        settings->setConfig(provider->serialize());
        settings->saveAsync();
        if (!initDatabase()) return false;
        common::App::initialize();
        common::TolvaneNode::Options options;
        options.post = [](std::function<void()> task) {
            platform::ui::MessageQueue::main().postFunction(std::move(task));
        };
        node = std::make_shared<common::TolvaneNode>(std::move(options));
        UsersManager::instance().setRepository(repository);
        initEngines();
        initOffers();
        initActivityReporting();
        startupComplete = true;
        return true;
    } catch (const std::exception& e) {
        LOG_FATAL << "Failed to start: " << e.what();
        reportStartupFailure(typeName(e), e.what());
        return false;
    }
}

void Application::initSettings() {
    settings = std::make_shared<Settings>(provider->getSettingsPath());
    if (ownsInstanceLock()) {
        settings->loadOrMigrate();
    } else {
        // Read only: the running instance owns the files (a migration would rewrite them).
        settings->disableSave();
        settings->reset();
        std::error_code error;
        if (std::filesystem::exists(utils::fromWide(provider->getSettingsPath()), error)) {
            settings->load(
                std::make_shared<common::UniversalBinaryJsonSerializer>(provider->getSettingsPath()));
        }
    }
    settings->setUid(utils::getMachineGuid());
}

void Application::initRemoteConfig() {
    provider->deserialize(settings->getConfig());
    configApi = std::make_shared<common::ConfigApi>(backendClients->make(provider->getBaseUrl()),
                                                    provider->getApiKey(), settings->getUid());
    provider->setConfigApi(configApi, commandLineArgs.distId);
    // Until the backend answers, the cached or built-in values hold.
    fetchRemoteConfig();
}

void Application::fetchRemoteConfig() {
    std::function<AppConfig()> request;
    try {
        request = provider->fetchRequest(std::string(), std::string());
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to fetch remote config: " << withoutQuotedInput(e.what());
        requests->defer([this] { takeRemoteConfig(std::nullopt); });
        return;
    }
    requests->submit([this, request = std::move(request)]() -> IBackendQueue::Continuation {
        try {
            AppConfig record = request();
            return [this, record = std::move(record)] { takeRemoteConfig(record); };
        } catch (const std::exception& e) {
            return [this, text = withoutQuotedInput(e.what())] {
                LOG_ERROR << "Failed to fetch remote config: " << text;
                takeRemoteConfig(std::nullopt);
            };
        }
    });
}

void Application::takeRemoteConfig(const std::optional<AppConfig>& record) {
    // An answer during a start-up that did not complete (the error box) changes nothing.
    if (!startupComplete) return;
    if (record) provider->apply(*record);
    if (firstRun) {
        matchDistribution();
    } else {
        continueStartup();
    }
}

void Application::continueStartup() {
    // An answer taken during the shutdown starts nothing more.
    if (!startupComplete || networkLimited) return;
    telemetry->setTrackingParams(provider->getTrackingParams());
    settings->setConfig(provider->serialize());
    settings->saveAsync();
    // Loaded only by a successful fetch: a start whose fetch failed writes no partners.
    repository->insertPartners(provider->getPartners());
    if (provider->getBaseUrl() != sweepstakesBaseUrl || provider->getApiKey() != sweepstakesApiKey) {
        sweepstakesBaseUrl = provider->getBaseUrl();
        sweepstakesApiKey = provider->getApiKey();
        bonusEngine->sweepstakesEngine().setApi(std::make_unique<SweepstakesApi>(
            SweepstakesApiParams{sweepstakesBaseUrl, sweepstakesApiKey, settings->getUid(),
                                 provider->getProductId(), provider->getVersion(),
                                 provider->getProductDomain()},
            backendClients->make(sweepstakesBaseUrl)));
    }
    fetchOffers();
    const bool signedInBefore = UsersManager::instance().getCurrentUser()->isSignedIn();
    createNewUser();
    // The partner plug-in signed a user in after run started its session: the user gets one now.
    if (runStarted && !signedInBefore && UsersManager::instance().getCurrentUser()->isSignedIn()) {
        bonusEngine->stopSession();
        if (!bonusEngine->startSession()) {
            LOG_FATAL << "Failed to start bonus engine session!";
        }
    }
    activityReporter->start();
    outbox->open();
}

void Application::fetchOffers() {
    offersProvider =
        std::make_shared<OffersProvider>(backendClients->make(provider->getBaseUrl()), provider.get(),
                                         provider->getDistId(), settings->getUid());
    auto offers = std::static_pointer_cast<OffersProvider>(offersProvider);
    requests->submit([this, offers, request = offers->fetchRequest()]() -> IBackendQueue::Continuation {
        http::Response reply = offers->send(request);
        return [this, offers, reply = std::move(reply)] {
            offers->fetch(reply);
            offersEngine->takeOffers(offers->getOffers());
        };
    });
}

void Application::limitNetwork() {
    if (networkLimited) return;
    networkLimited = true;
    const auto deadline = std::chrono::steady_clock::now() + kNetworkShutdownBudget;
    backendClients->limit(deadline);
    // The queued events (the "Quit" one among them) and hits share the budget instead of adding
    // their own.
    if (telemetry) telemetry->limit(deadline);
    if (analyticsTracker) analyticsTracker->limit(deadline);
}

void Application::stopNetwork() {
    limitNetwork();
    requests->stop();
    deliveries->stop();
    // The answers that came are still taken (posts delivered, refused or unknown); no new post starts.
    if (outbox) outbox->close();
    try {
        requests->runAnswers();
        deliveries->runAnswers();
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to take the last backend answers: " << e.what();
    }
}

void Application::initTelemetry() {
    const std::string uid = settings->getUid();
    // The postbacks' client is one that a shutdown bounds; the queued events keep their dispatcher.
    telemetry = std::make_shared<AppTelemetry>(
        common::TelemetryApiParams{provider->getTelemetryUrl(), provider->getApiKey(), uid,
                                   provider->getProductId(), provider->getVersion(),
                                   common::makeSessionId(uid)},
        backendClients->make(provider->getTelemetryUrl()),
        [](const std::string& url, const http::Headers& headers) {
            return std::make_unique<analytics::EventDispatcher>(url, headers);
        });
}

void Application::matchDistribution() {
    requests->submit([this, api = configApi, productId = provider->getProductId(),
                      distId = provider->getDistId(),
                      args = commandLineArgs]() -> IBackendQueue::Continuation {
        try {
            common::DistributionMatchResult result = api->matchDistribution(
                productId, distId, args.downloadDate, args.installerSessionId, args.extra);
            return [this, result = std::move(result)] {
                provider->applyDistributionMatch(result);
                distributionMatched = true;
                if (firstRunEventDue) sendFirstRunEvent();
                continueStartup();
            };
        } catch (const std::exception& e) {
            return [this, text = withoutQuotedInput(e.what())] {
                LOG_ERROR << "Failed to match distribution: " << text;
                telemetry->sendMatchDistribution(text, installInfo(std::string()));
                distributionMatched = true;
                if (firstRunEventDue) sendFirstRunEvent();
                continueStartup();
            };
        }
    });
}

bool Application::initDatabase() {
    try {
        repository = std::make_shared<SqliteRepository>(provider->getDatabasePath(), provider->getVersion(),
                                                        settings->getVersion());
    } catch (const Poco::Exception& e) {
        LOG_FATAL << "failed to init DB, code: " << e.code() << " message: " << e.displayText();
        reportStartupFailure(e.name(), e.message());
        return false;
    } catch (const std::filesystem::filesystem_error& e) {
        LOG_FATAL << "failed to init DB, code: " << e.code().value() << " message: " << typeName(e) << ": "
                  << e.what();
        reportStartupFailure(typeName(e), e.what());
        return false;
    } catch (const std::exception& e) {
        LOG_FATAL << "failed to init DB, code: 0 message: " << typeName(e) << ": " << e.what();
        reportStartupFailure(typeName(e), e.what());
        return false;
    }
    settings->setVersion(provider->getVersion());
    return true;
}

void Application::reportStartupFailure(const std::string& type, const std::string& value) {
    try {
        showErrorBox(common::FormatLaunchErrorMessage(provider->getProductNameW()));
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to show the error box: " << e.what();
    }
    if (auto* reporter = CrashReporter::instance()) reporter->captureException(type, value);
}

void Application::initEngines() {
    const std::string uid = settings->getUid();
    sweepstakesBaseUrl = provider->getBaseUrl();
    sweepstakesApiKey = provider->getApiKey();
    auto api = std::make_unique<SweepstakesApi>(
        SweepstakesApiParams{sweepstakesBaseUrl, sweepstakesApiKey, uid, provider->getProductId(),
                             provider->getVersion(), provider->getProductDomain()},
        backendClients->make(sweepstakesBaseUrl));
    // Posts an earlier run left undelivered go out once the configuration is known.
    outbox = std::make_shared<Outbox>(repository, deliveries);
    outbox->setReport([reporter = telemetry](const common::RequestException& failure) {
        reporter->sendExternal(failure.getMessage(), failure.getUrl(), failure.getRequestBody(),
                               failure.getResponseBody(), failure.getStatusCode());
    });
    outbox->recover();
    const data::EntriesRate rate{provider->getSweepstakesPeriod().count(), 100};
    auto sweepstakes =
        std::make_unique<SweepstakesEngine>(rate, std::move(api), repository, telemetry, requests, outbox);
    // The partners are written when the configuration fetch has answered.
    auto points = std::make_shared<PointsManager>(provider, repository, telemetry, outbox);
    auto dailyReporter = std::make_shared<DailyReporter>(provider, settings, node, repository, telemetry);
    bonusEngine = std::make_shared<BonusEngine>(repository, std::move(sweepstakes), points, dailyReporter);
}

void Application::initOffers() {
    // The offers come with the fetch that follows the configuration's answer.
    offersEngine =
        std::make_shared<OffersEngine>(utils::check_ptr(repository), offersProvider, telemetry, bonusEngine);
}

void Application::createNewUser() {
    if (!settings || !firstRun) return;
    try {
        KestroPlugin plugin(provider, telemetry);
        plugin.registerNewUser();
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void Application::initActivityReporting() {
    auto api = std::make_shared<common::ActivityApi>(backendClients->make(provider->getBaseUrl()),
                                                     provider->getApiKey());
    const std::string uid = settings->getUid();
    common::ActivityReporterParams params;
    params.anonId = uid;
    params.productId = provider->getProductId();
    params.version = provider->getVersion();
    params.sessionId = common::makeSessionId(uid);
    params.distId = provider->getDistId();
    params.env = provider->getEnvironment();
    params.trackingParams = provider->getTrackingParams();
    params.minActivityPing = provider->getMinActivityPing().count();
    params.maxActivityPing = provider->getMaxActivityPing().count();
    activityReporter = std::make_shared<ActivityReporter>(std::move(params), std::move(api));
    // The pings of start, stop, suspend and resume go from the requests worker, in their order; the
    // reporter serialises them with its timer's.
    activityReporter->setSender([requests = requests](std::function<void()> work) {
        return requests->submit([work = std::move(work)]() -> IBackendQueue::Continuation {
            work();
            return {};
        });
    });
    activityReporter->setActive(!settings->isStopped());

    const std::weak_ptr<ActivityReporter> reporter = activityReporter;
    // onComputationStateChanged
    settings->addComputationStateListener([reporter](bool stopped) {
        if (auto live = reporter.lock()) live->setActive(!stopped);
    });
    auto& users = UsersManager::instance();
    activityReporter->setPartnerName(users.getCurrentPartnerName());
    // onUserChanged
    users.setUserChangedCallback([reporter](std::optional<std::string> partnerName) {
        if (auto live = reporter.lock()) live->setPartnerName(partnerName);
    });
    // Started (the first ping) once the configuration fetch has answered.
}

int Application::showErrorBox(const std::wstring& message) {
    common::ErrorBoxViewController box(message, provider->getSupportUrl(), true);
    return static_cast<int>(box.run());
}

void Application::requestQuit() {
    if (quitRequested) return;
    quitRequested = true;
    const platform::ui::WindowId window = popoverLink->popover ? popoverLink->popover->windowId() : 0;
    auto& queue = platform::ui::MessageQueue::main();
    // The menu's Quit: the "Quit" event, then the popover's loop ends.
    if (window != 0) queue.post(window, platform::ui::WM_COMMAND, ID_QUIT);
    // Ends the loop that runs now once that is done: one nested in the popover's (its onboarding
    // window would otherwise take the popover's close), or before the popover the error box or the
    // onboarding, after which run shows no popover.
    queue.postQuit(0);
}

void Application::onShowRequest(const std::string& activationToken) {
    // The window that is current: the popover, or before it the first run's onboarding.
    if (popoverLink->popover && popoverLink->popover->windowId() != 0)
        popoverLink->popover->requestShow(activationToken);
    else if (onboarding)
        onboarding->bringToFront(activationToken);
}

bool Application::takePendingQuit() {
    // A signal that came while no loop ran is still waiting in the main context.
    SignalBridge::dispatchPending();
    return quitRequested;
}

int Application::endRunEarly() {
    stopActivityReporting();
    return 0;
}

void Application::stopActivityReporting() {
    limitNetwork();
    // The last ping goes from the requests worker, within the shutdown's budget, while the rest of
    // the shutdown goes on; the destructor waits for it.
    try {
        activityReporter->stop();
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to stop activity reporting: " << e.what();
    }
}

int Application::run() {
    if (takePendingQuit()) return endRunEarly();
    runStarted = true;
    if (!bonusEngine->startSession()) {
        LOG_FATAL << "Failed to start bonus engine session!";
    }

    if (settings->isFirstRun()) {
        if (commandLineArgs.update) {
            telemetry->sendWarning("BrokenSetings",
                                   "Local settings are broken. First run sent for the update");
        }
        showOnboardingView();
        // Quit during the onboarding: the first run is not over, the next start shows it again.
        if (quitRequested) return endRunEarly();
        analyticsTracker->trackPostback(settings->getUid());
        if (distributionMatched) {
            sendFirstRunEvent();
        } else {
            firstRunEventDue = true;
        }
        settings->clearFirstRun();
        settings->saveAsync();
    }

    if (takePendingQuit()) return endRunEarly();

    OffersEngine* offers = utils::check_ptr(offersEngine);
    auto popover = std::make_unique<PopoverViewController>(provider, settings, repository, bonusEngine, node,
                                                           startupHandler, analyticsTracker, telemetry,
                                                           activityReporter, offers, isAutorun() ? 1 : 0);
    popoverLink->popover = popover.get();
    // Also when the loop fails: nothing reaches the popover once its destruction begins.
    struct Detach {
        Application& self;
        ~Detach() {
            self.popoverLink->popover = nullptr;
            try {
                self.stopActivityReporting();
            } catch (const std::exception& e) {
                LOG_ERROR << "Failed to stop activity reporting: " << e.what();
            }
        }
    } detach{*this};
    node->initialize(provider->getSdkKey(), !settings->isStopped(),
                     [link = std::weak_ptr<PopoverLink>(popoverLink)](TolvaneStatus status) {
                         onNodeInitialized(link, status);
                     });
    return static_cast<int>(popover->run());
}

void Application::onNodeInitialized(const std::weak_ptr<PopoverLink>& link, TolvaneStatus) {
    // Called on an SDK thread, or on the main thread when the node posts its work there.
    platform::ui::MessageQueue::main().postFunction([link] {
        const auto live = link.lock();
        if (!live || live->popover == nullptr) return;
        const platform::ui::WindowId window = live->popover->windowId();
        // The popover answers it by rebuilding the tray tip from the node's state.
        if (window != 0)
            platform::ui::MessageQueue::main().post(window, platform::ui::WM_COMMAND, ID_NODE_UNAVAILABLE);
    });
}

void Application::showOnboardingView() {
    // The first run goes on however the page closed. Closed from the window manager, the only
    // window of the program is gone (no tray icon yet): the program ends as a Quit would, and
    // the next start shows the onboarding again.
    try {
        OnboardingViewController view(provider, false);
        onboarding = &view;
        struct Forget {
            OnboardingViewController*& current;
            ~Forget() { current = nullptr; }
        } forget{onboarding};
        analyticsTracker->trackScreen("Onboarding");
        telemetry->sendScreen("Onboarding");
        if (view.run() == OnboardingViewController::kClosedByWindowManager) requestQuit();
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

common::InstallInfo Application::installInfo(std::string installDate) const {
    common::InstallInfo info;
    info.downloadDate = commandLineArgs.downloadDate;
    info.installerSessionId = commandLineArgs.installerSessionId;
    info.distId = commandLineArgs.distId;
    info.source = provider->getTrackingId();
    info.trackingOptions = commandLineArgs.extra;
    info.installDate = std::move(installDate);
    return info;
}

void Application::sendFirstRunEvent() {
    firstRunEventDue = false;
    telemetry->sendFirstRun(installInfo(utils::getFileTimestamp(utils::GetModulePath())),
                            provider->getTrackingParams());
}

}  // namespace app
