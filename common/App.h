#pragma once

#include <memory>
#include <string>
#include <unordered_map>

namespace analytics {
class AnalyticsTracker;
}

namespace common {

class AppAnalyticsTracker;
class AppSettings;
class IConfigurationProvider;
class IStartupHandler;
class InstanceChannel;
class InstanceLock;
class TolvaneNode;
class Updater;

// The base of the application object: command line, single-instance lock, updater, start at
// login and web analytics. Main thread only.
class App {
  public:
    using ExtraParameters = std::unordered_map<std::string, std::string>;

    // Texts are UTF-8.
    struct CommandLineArgs {
        bool autorun = false;
        bool update = false;
        std::string installerSessionId;
        std::string downloadDate;
        std::string distId;
        // Keyed by the bare names "cid", "sid", "pid", "oid", "uid", "pbid"; only those given.
        ExtraParameters extra;

        bool operator==(const CommandLineArgs&) const = default;
    };

    // What the command line asks before anything starts: the options' help, the program's name and
    // version, or one line about an error that the parser ignores.
    struct CommandLineCheck {
        bool help = false;
        bool version = false;
        std::string helpText;
        std::string error;
    };
    static CommandLineCheck checkCommandLine(const std::wstring& commandLine);

    // The command line without the program name.
    explicit App(const std::wstring& commandLine);
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // True when this instance holds the single-instance lock.
    virtual bool lock();
    // Once the settings and the configuration exist. Always true.
    virtual bool initialize();
    virtual int run() = 0;
    virtual std::shared_ptr<AppSettings> getSettings() = 0;
    virtual std::shared_ptr<IConfigurationProvider> getConfigurationProvider() = 0;
    virtual std::shared_ptr<TolvaneNode> getNode() = 0;
    virtual void createStartupHandler();

    bool isAutorun() const;
    // The desktop's activation token of this start (read from the environment before the toolkit
    // takes it), handed to a running instance that is asked to show its window.
    void setActivationToken(std::string token) { activationToken = std::move(token); }
    // False once the lock found another instance; such an instance must not save the settings.
    bool ownsInstanceLock() const { return ownsMutex; }
    const CommandLineArgs& getCommandLineArgs() const { return commandLineArgs; }
    const std::shared_ptr<AppAnalyticsTracker>& getAnalyticsTracker() const { return analyticsTracker; }
    const std::shared_ptr<IStartupHandler>& getStartupHandler() const { return startupHandler; }

  protected:
    void parseCommandArguments(const std::wstring& commandLine);
    // A later start of the program asked this instance, which holds the lock, to show itself,
    // with that start's activation token (empty when it had none). Main thread.
    virtual void onShowRequest(const std::string& /*activationToken*/) {}
    // The services that initialize makes; tests point them at local servers.
    virtual std::unique_ptr<Updater> createUpdater();
    virtual std::unique_ptr<analytics::AnalyticsTracker> createAnalyticsTracker();

    // Destroyed in reverse order: the show requests and the lock first, then the updater, the
    // command line, the handler, and the tracker last (its destruction waits for its queue).
    std::shared_ptr<AppAnalyticsTracker> analyticsTracker;
    std::shared_ptr<IStartupHandler> startupHandler;
    CommandLineArgs commandLineArgs;
    std::unique_ptr<Updater> updater;

  private:
    std::unique_ptr<InstanceLock> mutex;
    bool ownsMutex = true;
    std::string activationToken;
    // Nobody asks a gone instance to show itself.
    std::unique_ptr<InstanceChannel> showRequests;
};

}  // namespace common
