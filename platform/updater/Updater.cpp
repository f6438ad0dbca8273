/*
 * Implements the C update interface on top of one process-wide Engine whose fields the exported
 * setters change under its mutex. init reconciles the caller's choices with the stored Settings,
 * deletes packages from earlier runs and starts an automatic check when one is due. startCheck
 * copies config, presenter, fetcher, work folder and installer into a Job and runs it on a single
 * worker thread; a request arriving while busy only raises interactiveWaiting_, which the running
 * check absorbs or which run turns into one more pass. check fetches and parses the feed, records
 * the check time, drops a skipped version for non-interactive checks and asks the presenter;
 * install downloads into a fresh owner-only folder, checks size and DSA signature and hands the
 * file to the installer. stop refuses new checks, keeps cancelling the active presenter until the
 * worker is idle, then joins it.
 */
#include "platform/updater/winsparkle.h"

#include "platform/log/Log.h"
#include "platform/updater/Appcast.h"
#include "platform/updater/Control.h"
#include "platform/updater/GtkPresenter.h"
#include "platform/updater/Settings.h"
#include "platform/updater/Signature.h"
#include "platform/net/HttpsUrl.h"
#include "platform/text/Utf8.h"

#include <orbelin/BuildSettings.h>

#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::updater {
namespace {

// Byte cap handed to the package download: 2 × 1024³ = 2147483648 bytes.
constexpr std::uint64_t kMaxPackageBytes = 2ull * 1024 * 1024 * 1024;
// Floor for the check interval in seconds: intervalLocked turns a requested 600 into 3600.
constexpr int kMinCheckInterval = 3600;
// Used when the interval was neither set by the caller nor found in Settings.
constexpr int kDefaultCheckInterval = 86400;

enum class Mode { automatic, interactive };

// Copied into each Job when a check starts, so setter calls made during a check only affect later
// checks.
struct Config {
    std::string appcastUrl;
    std::string dsaPem;
    std::string registryPath;
    std::string appVersion;
};

class Engine {
  public:
    ~Engine() { stop(); }

    std::mutex mutex;  // guards everything but the atomics
    // appVersion starts as the build's version and stays so until the caller sets another.
    Config config{{}, {}, {}, orbelin::build::kVersion};
    // Empty until the caller sets it or init reads it from Settings; init persists a caller's
    // value instead of reading.
    std::optional<bool> automatic;
    // Holds the raw requested value; the 3600-second floor is applied only when read through
    // intervalLocked.
    std::optional<int> interval;
    // Atomic so callbacks can be swapped without the mutex while the worker reads them at call
    // time.
    std::atomic<win_sparkle_error_callback_t> onError{nullptr};
    std::atomic<win_sparkle_did_find_update_callback_t> onFound{nullptr};
    std::atomic<win_sparkle_did_not_find_update_callback_t> onNotFound{nullptr};
    // Null until set; startCheck creates the defaults on the first check and keeps them for later
    // ones.
    std::shared_ptr<IPresenter> presenter;
    std::shared_ptr<IFetcher> fetcher;
    Installer installer;
    Clock clock;
    std::filesystem::path workFolder;  // empty: defaultWorkFolder()
    // False before init and after stop; startCheck does nothing while it is false.
    bool initialized = false;

    void init();
    void stop();
    void startCheck(Mode mode);
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    // Locks the mutex, so it is for callers that do not hold it, such as check on the worker;
    // holders call nowLocked.
    std::int64_t now() {
        std::lock_guard lock(mutex);
        return nowLocked();
    }
    // An injected clock wins; otherwise Unix seconds from the system clock.
    std::int64_t nowLocked() const {
        if (clock) return clock();
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    // Examples: unset gives 86400, 600 gives 3600, a negative value gives 3600, 7200 stays 7200.
    int intervalLocked() const {
        return std::max(kMinCheckInterval, interval.value_or(kDefaultCheckInterval));
    }

  private:
    // Snapshot taken under the mutex by startCheck; the worker reads only this copy, so it needs
    // no lock for these values.
    struct Job {
        Config config;
        std::shared_ptr<IPresenter> presenter;
        std::shared_ptr<IFetcher> fetcher;
        std::filesystem::path workFolder;
        Installer installer;
    };
    void run(const Job& job);
    void check(const Job& job);
    void install(const Job& job, const AppcastItem& update);
    void fail(const Job& job, const std::string& userMessage);
    void callError() {
        if (auto cb = onError.load()) cb();
    }

    // At most one worker; a finished one is joined before a new one is assigned.
    std::thread worker_;
    std::shared_ptr<IPresenter> active_;  // the presenter of the running check
    // True from startCheck until run ends without a waiting interactive request; guarded by the
    // mutex and signalled through idle_ when it turns false.
    bool busy_ = false;
    std::condition_variable idle_;
    // Set by stop, cleared by startCheck, and handed to the fetcher so a running fetch or download
    // can end early.
    std::atomic<bool> cancel_{false};
    // Kind of the running pass; an interactive pass offers an update even when its version was
    // skipped.
    std::atomic<bool> interactive_{false};
    // A check the user asked for while another ran; the running one answers it if it has not yet
    // decided whether to offer a skipped version, else one more check follows.
    std::atomic<bool> interactiveWaiting_{false};
};

// Created on first use; its destructor runs stop at program exit.
Engine& engine() {
    static Engine instance;
    return instance;
}

std::string packageName(const std::string& url) {
    std::string name = url.substr(0, url.find_first_of("?#"));
    name = name.substr(name.find_last_of('/') + 1);
    std::string safe;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == '_';
        safe.push_back(ok ? c : '_');
    }
    if (safe.empty() || safe.front() == '.') safe = "update-package" + safe;
    return safe;
}

// The user's cache directory from GLib, with the application's updates folder below it.
std::filesystem::path defaultWorkFolder() {
    return std::filesystem::path(g_get_user_cache_dir()) / "orbelin" / "updates";
}

// Packages of an earlier run: a refused one went at once, a started one had its time to run.
void removeLeftovers(const std::filesystem::path& folder) {
    // Entries are collected first and removed afterwards, so removal does not disturb the
    // iteration; a missing folder sets ec and yields no entries.
    std::vector<std::filesystem::path> leftovers;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        leftovers.push_back(it->path());
    for (const auto& path : leftovers) {
        std::error_code removed;
        // Each entry is removed recursively; a failure is logged and the remaining entries are
        // still tried.
        std::filesystem::remove_all(path, removed);
        if (removed) {
            LOG_WARNING << "Failed to remove an old update package: " << removed.message();
        }
    }
}

void Engine::init() {
    std::unique_lock lock(mutex);
    // A second init without a stop in between does nothing.
    if (initialized) return;
    initialized = true;
    // Runs before any check of this run can create a new package folder.
    removeLeftovers(workFolder.empty() ? defaultWorkFolder() : workFolder);
    Settings settings(config.registryPath);
    // A value the caller set wins and is persisted; otherwise the stored value is adopted.
    if (automatic)
        settings.setAutomaticChecks(*automatic);
    else
        automatic = settings.automaticChecks();
    if (interval)
        settings.setCheckInterval(intervalLocked());
    else if (auto stored = settings.checkInterval())
        interval = static_cast<int>(std::clamp<std::int64_t>(*stored, 0, INT32_MAX));
    // Off, or never set nor stored: no check at start.
    if (!automatic.value_or(false)) return;
    const auto last = settings.lastCheckTime();
    const std::int64_t current = nowLocked();
    // A last check in the future means the clock went back: check rather than wait for it.
    const bool due = !last || *last > current || current - *last >= intervalLocked();
    // startCheck locks the same non-recursive mutex, so the lock must be released before calling
    // it.
    lock.unlock();
    if (due) startCheck(Mode::automatic);
}

void Engine::stop() {
    {
        std::lock_guard lock(mutex);
        // Cleared first so startCheck refuses new checks while this call waits for the running
        // one.
        initialized = false;
        cancel_ = true;
    }
    std::unique_lock lock(mutex);
    // From a callback on the worker itself there is nothing to wait for: it ends after the callback.
    const bool onWorker = worker_.get_id() == std::this_thread::get_id();
    while (busy_ && !onWorker) {
        // A question may be asked just after a cancel, so cancel until the worker is done.
        auto current = active_;
        lock.unlock();
        if (current) current->cancel();
        lock.lock();
        // Wakes when run signals idle, or after 20 ms to cancel the presenter again.
        idle_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !busy_; });
    }
    // Joined outside the lock because run takes the mutex before it returns; joining while holding
    // it would block both threads.
    std::thread done = std::move(worker_);
    lock.unlock();
    if (done.joinable()) {
        // A thread cannot join itself; detached, the worker ends on its own after the callback
        // returns.
        if (done.get_id() == std::this_thread::get_id())
            done.detach();
        else
            done.join();
    }
}

void Engine::startCheck(Mode mode) {
    std::thread finished;
    std::lock_guard lock(mutex);
    if (!initialized) return;
    if (busy_) {
        // The running check answers this request too, as the stronger kind.
        if (mode == Mode::interactive) interactiveWaiting_ = true;
        return;
    }
    // Defaults are created only when nothing was injected, and stay for later checks.
    if (!presenter) presenter = std::make_shared<GtkPresenter>();
    if (!fetcher) fetcher = std::make_shared<CurlFetcher>(orbelin::build::kExtraCaFile);
    if (!installer) installer = &spawnPackage;
    // The old worker has returned but is still joinable; assigning over a joinable std::thread
    // would call std::terminate.
    finished = std::move(worker_);
    if (finished.joinable()) finished.join();  // it has already returned: busy_ is false
    busy_ = true;
    cancel_ = false;
    interactive_ = mode == Mode::interactive;
    // Drops requests that the previous pass already answered.
    interactiveWaiting_ = false;
    // Lets stop cancel a question this check's presenter may be asking.
    active_ = presenter;
    worker_ = std::thread(
        [this, job = Job{config, presenter, fetcher, workFolder.empty() ? defaultWorkFolder() : workFolder,
                         installer}] { run(job); });
}

// True once no check is running, at once when none is; false if the timeout passes first.
bool Engine::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return idle_.wait_for(lock, timeout, [this] { return !busy_; });
}

// Runs on the updater's worker thread.
void Engine::run(const Job& job) {
    for (;;) {
        // An exception from check is logged and reported through the error callback; the loop
        // still looks for a waiting interactive request.
        try {
            check(job);
        } catch (const std::exception& e) {
            LOG_ERROR << "Update check failed: " << e.what();
            callError();
        }
        std::lock_guard lock(mutex);
        // An interactive request that check did not consume causes one more pass with the same
        // Job, now interactive; a cancel suppresses it.
        if (!cancel_ && interactiveWaiting_.exchange(false)) {
            interactive_ = true;
            continue;
        }
        // Cleared in the same locked step as the waiting test, so startCheck either sets
        // interactiveWaiting_ before this test or finds busy_ false and starts a new worker.
        busy_ = false;
        break;
    }
    // Wakes stop and waitUntilIdle after the lock is released.
    idle_.notify_all();
}

void Engine::check(const Job& job) {
    if (!platform::net::isHttpsUrl(job.config.appcastUrl)) {
        LOG_ERROR << "Update feed address is not an https address: " << job.config.appcastUrl;
        callError();
        return;
    }
    // A cancelled fetch ends the check silently, with no callback.
    const FetchResult feed = job.fetcher->fetchText(job.config.appcastUrl, kMaxFeedBytes, cancel_);
    if (cancel_) return;
    if (!feed.ok) {
        LOG_WARNING << "Failed to fetch the update feed: " << feed.error;
        callError();
        return;
    }
    std::string parseError;
    const auto appcast = parseAppcast(feed.body, &parseError);
    if (!appcast) {
        LOG_WARNING << "Failed to read the update feed: " << parseError;
        callError();
        return;
    }
    Settings settings(job.config.registryPath);
    // Recorded only after the feed was fetched and parsed, so a failed check leaves the last time
    // unchanged and init finds a check due again.
    settings.setLastCheckTime(now());

    auto update = findUpdate(*appcast, job.config.appVersion);
    // The exchange consumes a waiting interactive request here, so run does not repeat the check,
    // even when no update is found.
    const bool interactive = interactive_ || interactiveWaiting_.exchange(false);
    // The skipped version is filtered only for automatic passes.
    if (update && !interactive && update->version == settings.skippedVersion()) update.reset();
    if (!update) {
        if (auto cb = onNotFound.load()) cb();
        return;
    }
    if (auto cb = onFound.load()) cb();
    if (cancel_) return;
    // Blocks the worker until the user chooses or stop cancels the presenter; a choice made after
    // a cancel is ignored.
    const UpdateChoice choice = job.presenter->askToInstall(*update, job.config.appVersion);
    if (cancel_) return;
    switch (choice) {
        case UpdateChoice::skip:
            // Later automatic checks hide exactly this version; a newer one is offered again.
            settings.setSkippedVersion(update->version);
            break;
        case UpdateChoice::later:
            break;
        case UpdateChoice::install:
            install(job, *update);
            break;
    }
}

void Engine::fail(const Job& job, const std::string& userMessage) {
    // The user sees no failure after a cancel; the error callback runs either way.
    if (!cancel_) job.presenter->showFailure(userMessage);
    callError();
}

void Engine::install(const Job& job, const AppcastItem& update) {
    if (!platform::net::isHttpsUrl(update.url)) {
        LOG_ERROR << "Update package address is not an https address: " << update.url;
        return fail(job, "The update is not offered over a secure connection.");
    }
    // Without both a key and a signature nothing is downloaded.
    if (job.config.dsaPem.empty() || update.dsaSignature.empty()) {
        LOG_ERROR << "Update package can't be verified: "
                  << (job.config.dsaPem.empty() ? "no key" : "no signature");
        return fail(job, "The update can't be verified.");
    }
    std::error_code created;
    // The folder is limited to its owner every time, even when it already existed; the error code
    // left by these calls decides, with mkdtemp, whether the download goes on.
    std::filesystem::create_directories(job.workFolder, created);
    std::filesystem::permissions(job.workFolder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, created);
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder with
    // owner-only access, so pattern then holds its path.
    std::string pattern = (job.workFolder / "update-XXXXXX").string();
    if (created || !::mkdtemp(pattern.data())) {
        LOG_ERROR << "Failed to create a folder for the update package";
        return fail(job, "The update can't be downloaded.");
    }
    const std::filesystem::path folder = pattern;
    const std::filesystem::path package = folder / packageName(update.url);
    // Removes the whole temporary folder on every failure path; after a successful start the
    // folder stays, and removeLeftovers deletes it at the next init.
    auto discard = [&] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    };
    const FetchResult download = job.fetcher->download(update.url, package, kMaxPackageBytes, cancel_);
    // A cancelled download is deleted silently, without a failure message or callback.
    if (cancel_) return discard();
    if (!download.ok) {
        discard();
        LOG_WARNING << "Failed to download the update package: " << download.error;
        return fail(job, "The update can't be downloaded.");
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(package, ec);
    // A length of 0 skips the size comparison; an announced 1000 against 999 bytes on disk is
    // refused.
    if (ec || (update.length != 0 && size != update.length)) {
        discard();
        LOG_ERROR << "Update package has not the announced size";
        return fail(job, "The downloaded update is incomplete.");
    }
    std::string why;
    // The file on disk is verified before the installer can run it.
    if (!verifyDsaSignature(job.config.dsaPem, package, update.dsaSignature, &why)) {
        discard();
        LOG_ERROR << "Update package refused: " << why;
        return fail(job, "The downloaded update is not genuine and was deleted.");
    }
    if (!job.installer(package)) {
        discard();
        LOG_ERROR << "Failed to start the update package";
        return fail(job, "The update can't be started.");
    }
}

}  // namespace

// Applies to checks started afterwards, since a running check keeps the presenter in its Job; a
// null one makes the next startCheck create a GtkPresenter.
void setPresenter(std::shared_ptr<IPresenter> presenter) {
    std::lock_guard lock(engine().mutex);
    engine().presenter = std::move(presenter);
}

void setFetcher(std::shared_ptr<IFetcher> fetcher) {
    std::lock_guard lock(engine().mutex);
    engine().fetcher = std::move(fetcher);
}

// An empty installer is replaced by spawnPackage at the next check.
void setInstaller(Installer installer) {
    std::lock_guard lock(engine().mutex);
    engine().installer = std::move(installer);
}

// Used by init's due test and for the recorded check time.
void setClock(Clock clock) {
    std::lock_guard lock(engine().mutex);
    engine().clock = std::move(clock);
}

// An empty path restores defaultWorkFolder for both leftover removal and downloads.
void setWorkFolder(std::filesystem::path folder) {
    std::lock_guard lock(engine().mutex);
    engine().workFolder = std::move(folder);
}

bool waitUntilIdle(std::chrono::milliseconds timeout) {
    return engine().waitUntilIdle(timeout);
}

// Makes the package executable by its owner only (mode 0700), then starts it with its folder as
// working directory, no arguments and stdin from /dev/null, without waiting; the result only says
// whether it started.
bool spawnPackage(const std::filesystem::path& package) {
    if (::chmod(package.c_str(), S_IRWXU) != 0) return false;
    const std::string folder = package.parent_path().string();
    std::string file = package.string();
    // g_spawn_async needs mutable strings; file outlives the call.
    char* argv[] = {file.data(), nullptr};
    GError* error = nullptr;
    const gboolean started =
        g_spawn_async(folder.c_str(), argv, nullptr, GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                      nullptr, nullptr, &error);
    if (!started) {
        LOG_ERROR << "Failed to start " << file << ": " << (error ? error->message : "");
        if (error) g_error_free(error);
    }
    return started;
}

}  // namespace platform::updater

using platform::updater::engine;

extern "C" {

// Both lifecycle calls forward to the single Engine.
void win_sparkle_init(void) {
    engine().init();
}
void win_sparkle_cleanup(void) {
    engine().stop();
}

void win_sparkle_set_appcast_url(const char* url) {
    std::lock_guard lock(engine().mutex);
    // Null stores an empty address, which check rejects as not https.
    engine().config.appcastUrl = url ? url : "";
}

void win_sparkle_set_dsa_pub_pem(const char* dsa_pub_pem) {
    std::lock_guard lock(engine().mutex);
    // An empty key makes install refuse every package.
    engine().config.dsaPem = dsa_pub_pem ? dsa_pub_pem : "";
}

void win_sparkle_set_registry_path(const char* path) {
    std::lock_guard lock(engine().mutex);
    engine().config.registryPath = path ? path : "";
}

void win_sparkle_set_app_build_version(const wchar_t* build) {
    std::lock_guard lock(engine().mutex);
    // Converted from wide characters to UTF-8; null restores the build's version.
    engine().config.appVersion = build ? platform::text::toUtf8(build) : orbelin::build::kVersion;
}

void win_sparkle_set_automatic_check_for_updates(int state) {
    std::lock_guard lock(engine().mutex);
    // Persisted here only after init; before it, init persists the value itself.
    engine().automatic = state != 0;
    if (engine().initialized)
        platform::updater::Settings(engine().config.registryPath).setAutomaticChecks(state != 0);
}

int win_sparkle_get_automatic_check_for_updates(void) {
    std::lock_guard lock(engine().mutex);
    return engine().automatic.value_or(false) ? 1 : 0;
}

void win_sparkle_set_update_check_interval(int interval) {
    std::lock_guard lock(engine().mutex);
    engine().interval = interval;
    if (engine().initialized)
        platform::updater::Settings(engine().config.registryPath).setCheckInterval(engine().intervalLocked());
}

int win_sparkle_get_update_check_interval(void) {
    std::lock_guard lock(engine().mutex);
    return engine().intervalLocked();
}

long long win_sparkle_get_last_check_time(void) {
    std::string path;
    {
        std::lock_guard lock(engine().mutex);
        path = engine().config.registryPath;
    }
    // Reads Settings directly, outside the lock; -1 when no check was recorded.
    return platform::updater::Settings(path).lastCheckTime().value_or(-1);
}

void win_sparkle_set_error_callback(win_sparkle_error_callback_t callback) {
    // Atomic store, no lock; the worker reads the callback each time it would call it.
    engine().onError = callback;
}
void win_sparkle_set_did_find_update_callback(win_sparkle_did_find_update_callback_t callback) {
    engine().onFound = callback;
}
void win_sparkle_set_did_not_find_update_callback(win_sparkle_did_not_find_update_callback_t callback) {
    engine().onNotFound = callback;
}

// Both UI variants start the same interactive check, which ignores a skipped version.
void win_sparkle_check_update_with_ui(void) {
    engine().startCheck(platform::updater::Mode::interactive);
}
void win_sparkle_check_update_with_ui_and_install(void) {
    engine().startCheck(platform::updater::Mode::interactive);
}
void win_sparkle_check_update_without_ui(void) {
    // Automatic mode: a skipped version stays hidden.
    engine().startCheck(platform::updater::Mode::automatic);
}

}  // extern "C"
