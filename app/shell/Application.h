#pragma once
// The application object: builds every long-lived part in order, runs the pages until the user
// quits, and takes it all down in the reverse order. Main thread only.

#include "common/App.h"
#include "common/InstallInfo.h"
#include "common/TolvaneStatus.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace common {
class ConfigApi;
}

namespace app {

class ActivityReporter;
struct AppConfig;
class AppTelemetry;
class BackendClients;
class BackendWorker;
class Outbox;
class BonusEngine;
class ConfigurationProvider;
class IOffersProvider;
class OffersEngine;
class OnboardingViewController;
class PopoverViewController;
class Settings;
class SqliteRepository;

class Application : public common::App {
  public:
    Application(std::shared_ptr<ConfigurationProvider> provider, const std::wstring& commandLine);
    ~Application() override;

    bool lock() override;
    // True when every step completed; false (after its report) when start-up must end.
    bool initialize() override;
    // The popover loop's value: the exit code.
    int run() override;
    std::shared_ptr<common::AppSettings> getSettings() override;
    std::shared_ptr<common::IConfigurationProvider> getConfigurationProvider() override;
    std::shared_ptr<common::TolvaneNode> getNode() override;

    // The modal error box; returns when it closes.
    int showErrorBox(const std::wstring& message);

    // The "Quit" of the main menu once the popover window exists; before that the loop that runs
    // (error box, onboarding) ends and no popover is shown. A request made while no loop runs is
    // taken when run begins.
    void requestQuit();
    bool isQuitRequested() const { return quitRequested; }

  protected:
    // A later start asks for the popover: it is shown as a click on the tray icon shows it.
    void onShowRequest(const std::string& activationToken) override;

  private:
    // The popover that the node's initialisation notification may reach; main thread only.
    struct PopoverLink {
        PopoverViewController* popover = nullptr;
    };

    void takeInstanceLock();
    void initSettings();
    void initRemoteConfig();
    void initTelemetry();
    void matchDistribution();
    bool initDatabase();
    void initEngines();
    void initOffers();
    void createNewUser();
    void initActivityReporting();
    // The backend's part of start-up, in the order of the steps, as its answers come (main thread):
    // the configuration fetch, on a first run the distribution match, then what needs the
    // configuration (partners, the offers fetch, the partner plug-in, the first ping, deliveries).
    void fetchRemoteConfig();
    void takeRemoteConfig(const std::optional<AppConfig>& record);
    void continueStartup();
    void fetchOffers();
    // After the popover loop: every backend request gets kNetworkShutdownBudget, then fails at once.
    void limitNetwork();
    // The last ping, within that budget.
    void stopActivityReporting();
    // In the destructor: the workers end and the answers that came are taken.
    void stopNetwork();
    // The error box and a handled-error report, after the caller's fatal record.
    void reportStartupFailure(const std::string& type, const std::string& value);

    void showOnboardingView();
    void sendFirstRunEvent();
    common::InstallInfo installInfo(std::string installDate) const;
    // Takes a quit request that arrived while no loop ran; true when the run must end now.
    bool takePendingQuit();
    int endRunEarly();
    // Any thread (the SDK's): hops to the main thread before looking at the popover.
    static void onNodeInitialized(const std::weak_ptr<PopoverLink>& link, TolvaneStatus status);

    std::shared_ptr<common::ConfigApi> configApi;
    std::shared_ptr<ConfigurationProvider> provider;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<SqliteRepository> repository;
    std::shared_ptr<common::TolvaneNode> node;
    std::shared_ptr<BonusEngine> bonusEngine;
    std::shared_ptr<AppTelemetry> telemetry;
    std::shared_ptr<ActivityReporter> activityReporter;
    std::shared_ptr<IOffersProvider> offersProvider;
    std::shared_ptr<OffersEngine> offersEngine;

    // The backend's workers: requests of start-up and sessions, and the outbox's posts.
    std::shared_ptr<BackendClients> backendClients;
    std::shared_ptr<BackendWorker> requests;
    std::shared_ptr<BackendWorker> deliveries;
    std::shared_ptr<Outbox> outbox;
    // The backend and key the sweepstakes client was made for.
    std::string sweepstakesBaseUrl;
    std::string sweepstakesApiKey;

    std::shared_ptr<PopoverLink> popoverLink = std::make_shared<PopoverLink>();
    // The first run's onboarding while it is shown, for a later start's show request.
    OnboardingViewController* onboarding = nullptr;
    bool instanceLockTaken = false;
    bool quitRequested = false;
    bool startupComplete = false;
    bool firstRun = false;
    bool runStarted = false;
    bool networkLimited = false;
    // The first-run event waits for the distribution match, which it reports.
    bool distributionMatched = false;
    bool firstRunEventDue = false;
};

}  // namespace app
