// Stand-in of the compute SDK: same exports, in-process state, statistics measured from /proc.
#include "platform/tolvane/TolvaneClient.h"
#include "platform/tolvane/Sampler.h"
#include "platform/tolvane/TolvaneTest.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

// A callback with the context it is called with; a null callback counts as nothing registered, and
// TolvaneTestFireServiceEvent then calls nothing.
struct Registration {
    TolvaneServiceCallback callback = nullptr;
    void* context = nullptr;
};

// Test-controlled behaviour, read under the client mutex. Reset restores these defaults:
// initialisations succeed at once, each statistics request is answered once with measured points,
// and a zero result lets Start, Stop and IsStarted behave normally.
struct Settings {
    TolvaneStatus initStatus = TolvaneStatusInitialized;
    std::uint32_t initDelayMs = 0;
    std::uint32_t statisticsDelayMs = 0;
    std::uint32_t statisticsRepeat = 1;
    // When set, this text is sent as the reply instead of the sampler's points.
    std::optional<std::string> statisticsReply;
    int startResult = 0;
    int stopResult = 0;
    int isStartedResult = 0;
};

// Holds all state behind the exports, guarded by mutex_. Callbacks run on worker threads made by
// spawn, and generation_ tells each worker whether a clean-up has happened since it was queued.
class Client {
  public:
    static Client& instance() {
        // Never destroyed: callbacks of other static objects may still reach it at exit.
        static Client* client = new Client;
        return *client;
    }

    // Tallies calls per export name for TolvaneTestCallCount; a name's first call inserts it at
    // zero and then increments it to 1.
    void count(const char* name) {
        std::lock_guard lock(mutex_);
        ++calls_[name];
    }

    // Runs work on a thread of its own after delayMs, unless a clean-up comes first. The work gets
    // a check that tells whether it may still call back.
    std::shared_ptr<std::atomic<bool>> spawn(std::uint32_t delayMs,
                                             std::function<void(const std::function<bool()>&)> work) {
        std::lock_guard lock(mutex_);
        // Finished threads are joined here, so workers_ keeps only threads that are still waiting
        // or running, plus finished ones not yet reaped.
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The generation at queue time. A clean-up increments generation_, which both ends the
        // wait below early and makes the worker skip its work.
        const auto generation = generation_;
        // Counted before the thread starts, so waitIdle never sees zero while this work is still
        // pending.
        ++active_;
        Worker worker;
        worker.done = done;
        worker.thread = std::thread([this, generation, delayMs, done, work = std::move(work)] {
            pthread_setname_np(pthread_self(), "sdk worker");
            std::unique_lock inner(mutex_);
            // Waits out the delay, but returns as soon as cleanUp bumps the generation and
            // notifies.
            wake_.wait_for(inner, std::chrono::milliseconds(delayMs),
                           [&] { return generation_ != generation; });
            if (generation_ == generation) {
                // The mutex is released during the work, so the work and its callback can call
                // exports that lock it.
                inner.unlock();
                // The check reports false once a clean-up has run since this work was queued.
                work([this, generation] {
                    std::lock_guard check(mutex_);
                    return generation_ == generation;
                });
                inner.lock();
            }
            // Decremented and flagged under the lock; notify_all then wakes waitIdle and
            // TolvaneTestFireServiceEvent, which waits on done.
            --active_;
            *done = true;
            wake_.notify_all();
        });
        workers_.push_back(std::move(worker));
        return done;
    }

    // Bumps the generation so that pending workers skip their work and running ones see mayCall
    // fail, clears the session state and registrations, then joins the workers outside the lock,
    // since each worker needs the mutex to finish.
    void cleanUp() {
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            initialized_ = false;
            serviceAvailable_ = true;
            started_ = false;
            available_ = unavailable_ = startedViaTaskbar_ = stoppedViaTaskbar_ = Registration{};
            workers.swap(workers_);
        }
        wake_.notify_all();
        for (auto& worker : workers) {
            // A clean-up from inside a callback can't wait for itself.
            if (worker.thread.get_id() == std::this_thread::get_id())
                worker.thread.detach();
            else
                worker.thread.join();
        }
        // Runs after the joins; a later successful initialisation starts the sampler again.
        sampler_.stop();
    }

    // Cleans up first, then puts settings, call counts and recorded arguments back; -1 marks both
    // show calls as never seen.
    void reset() {
        cleanUp();
        std::lock_guard lock(mutex_);
        settings_ = Settings{};
        calls_.clear();
        lastToken_.clear();
        trayIcon_ = statusDialog_ = -1;
        lastFrom_ = lastTo_ = 0;
        lastPoints_ = 0;
    }

    // True when active_ reaches zero within timeoutMs. active_ counts delayed and running workers
    // alike, so a request still in its delay counts as busy.
    bool waitIdle(std::uint32_t timeoutMs) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return active_ == 0; });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    Settings settings_;
    std::map<std::string, std::uint32_t> calls_;
    std::string lastToken_;
    int trayIcon_ = -1;
    int statusDialog_ = -1;
    std::int64_t lastFrom_ = 0, lastTo_ = 0;
    std::uint16_t lastPoints_ = 0;
    // Set by a finished initialisation that did not fail and cleared by cleanUp; while it is
    // false, Start, Stop, IsStarted and statistics return 1.
    bool initialized_ = false;
    // Changed only by fired service events 0 and 1; while it is false TolvaneStart returns 2.
    bool serviceAvailable_ = true;
    bool started_ = false;
    Registration available_, unavailable_, startedViaTaskbar_, stoppedViaTaskbar_;
    tolvane::Sampler sampler_;

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Joins workers that have finished; called with the mutex held, and they no longer need it.
    void reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (*it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Incremented by each cleanUp; every worker compares it with the value captured in spawn.
    std::uint64_t generation_ = 0;
    std::size_t active_ = 0;
    std::list<Worker> workers_;
};

Client& client() {
    return Client::instance();
}

// Stores the callback and context in the slot given as a member pointer. A later call replaces the
// earlier registration, and the result is always 0.
int setRegistration(const char* name, Registration Client::*slot, TolvaneServiceCallback callback,
                    void* context) {
    auto& c = client();
    c.count(name);
    std::lock_guard lock(c.mutex_);
    c.*slot = Registration{callback, context};
    return 0;
}

// The stand-in has no own dialog or icon; it only remembers what was asked.
int recordShown(const char* name, int Client::*slot, int show) {
    auto& c = client();
    c.count(name);
    std::lock_guard lock(c.mutex_);
    c.*slot = show;
    return 0;
}

// Assigns the Settings member that the member pointer selects, under the mutex.
template <typename T, typename V>
void setSetting(T Settings::*member, V value) {
    std::lock_guard lock(client().mutex_);
    client().settings_.*member = value;
}

}  // namespace

extern "C" {

// Returns -1 without a callback. Otherwise it records the token, queues the result after
// initDelayMs and returns 0 before the callback runs.
int TolvaneInitWithAPIToken(const char* token, int flags, TolvaneInitCallback callback, void* context) {
    (void)flags;
    auto& c = client();
    c.count("TolvaneInitWithAPIToken");
    if (callback == nullptr) return -1;
    // Copied so the worker does not depend on the caller's buffer; a null token counts as empty.
    std::string copy = token != nullptr ? token : "";
    std::uint32_t delay = 0;
    {
        std::lock_guard lock(c.mutex_);
        c.lastToken_ = copy;
        delay = c.settings_.initDelayMs;
    }
    c.spawn(delay, [&c, copy, callback, context](const std::function<bool()>& mayCall) {
        TolvaneStatus status = TolvaneStatusFailed;
        {
            std::lock_guard lock(c.mutex_);
            // An empty token fails whatever status is configured.
            if (!copy.empty()) status = c.settings_.initStatus;
            // Example: a second successful init before any clean-up reports
            // TolvaneStatusAlreadyInitialized even though initStatus is TolvaneStatusInitialized.
            if (status != TolvaneStatusFailed && c.initialized_) status = TolvaneStatusAlreadyInitialized;
            // A failed init clears the flag, so it also undoes an earlier success.
            c.initialized_ = status != TolvaneStatusFailed;
        }
        if (status != TolvaneStatusFailed) c.sampler_.start();
        if (mayCall()) callback(status, context);
    });
    return 0;
}

// Checks run in this order: not initialised gives 1, service unavailable gives 2, then the
// configured result; only after all of them is the client marked started.
int TolvaneStart(void) {
    auto& c = client();
    c.count("TolvaneStart");
    std::lock_guard lock(c.mutex_);
    if (!c.initialized_) return 1;
    if (!c.serviceAvailable_) return 2;
    if (c.settings_.startResult != 0) return c.settings_.startResult;
    c.started_ = true;
    return 0;
}

int TolvaneStop(void) {
    auto& c = client();
    c.count("TolvaneStop");
    std::lock_guard lock(c.mutex_);
    if (!c.initialized_) return 1;
    if (c.settings_.stopResult != 0) return c.settings_.stopResult;
    c.started_ = false;
    return 0;
}

// The null check comes before the initialisation check, so -1 wins over 1; *started is left
// untouched on every non-zero result.
int TolvaneIsStarted(bool* started) {
    auto& c = client();
    c.count("TolvaneIsStarted");
    if (started == nullptr) return -1;
    std::lock_guard lock(c.mutex_);
    if (!c.initialized_) return 1;
    if (c.settings_.isStartedResult != 0) return c.settings_.isStartedResult;
    *started = c.started_;
    return 0;
}

int TolvaneShowTrayIcon(int show) {
    return recordShown("TolvaneShowTrayIcon", &Client::trayIcon_, show);
}

int TolvaneShowStatusDialog(int show) {
    return recordShown("TolvaneShowStatusDialog", &Client::statusDialog_, show);
}

// The request window is recorded even when the request is refused with 1, so tests can inspect
// refused requests as well.
int TolvaneGetComputationStatistics(int64_t from, int64_t to, uint16_t points,
                                    TolvaneStatisticsCallback callback, void* context) {
    auto& c = client();
    c.count("TolvaneGetComputationStatistics");
    if (callback == nullptr) return -1;
    std::uint32_t delay = 0;
    {
        std::lock_guard lock(c.mutex_);
        c.lastFrom_ = from;
        c.lastTo_ = to;
        c.lastPoints_ = points;
        if (!c.initialized_) return 1;
        delay = c.settings_.statisticsDelayMs;
    }
    c.spawn(delay, [&c, from, to, points, callback, context](const std::function<bool()>& mayCall) {
        std::optional<std::string> fixed;
        std::uint32_t repeat = 1;
        {
            std::lock_guard lock(c.mutex_);
            fixed = c.settings_.statisticsReply;
            repeat = c.settings_.statisticsRepeat;
        }
        // The reply is built once, outside the mutex, and reused for every repetition.
        const std::string reply = fixed ? *fixed : c.sampler_.points(from, to, points);
        // Stops repeating as soon as a clean-up happens; a repeat of 0 sends no reply at all.
        for (std::uint32_t i = 0; i < repeat && mayCall(); ++i) callback(reply.data(), reply.size(), context);
    });
    return 0;
}

const char* TolvaneGetVersion(void) {
    client().count("TolvaneGetVersion");
    return "3.2.0-standin";
}

void TolvaneCleanUp(void) {
    client().count("TolvaneCleanUp");
    client().cleanUp();
}

int TolvaneSetServiceAvailableCallback(TolvaneServiceCallback callback, void* context) {
    return setRegistration("TolvaneSetServiceAvailableCallback", &Client::available_, callback, context);
}

int TolvaneSetServiceUnavailableCallback(TolvaneServiceCallback callback, void* context) {
    return setRegistration("TolvaneSetServiceUnavailableCallback", &Client::unavailable_, callback, context);
}

int TolvaneStartedViaTaskbarCallback(TolvaneServiceCallback callback, void* context) {
    return setRegistration("TolvaneStartedViaTaskbarCallback", &Client::startedViaTaskbar_, callback,
                           context);
}

int TolvaneStoppedViaTaskbarCallback(TolvaneServiceCallback callback, void* context) {
    return setRegistration("TolvaneStoppedViaTaskbarCallback", &Client::stoppedViaTaskbar_, callback,
                           context);
}

void TolvaneTestReset(void) {
    client().reset();
}

void TolvaneTestSetInitStatus(TolvaneStatus status) {
    setSetting(&Settings::initStatus, status);
}

void TolvaneTestSetInitDelayMs(uint32_t delayMs) {
    setSetting(&Settings::initDelayMs, delayMs);
}

void TolvaneTestSetStatisticsDelayMs(uint32_t delayMs) {
    setSetting(&Settings::statisticsDelayMs, delayMs);
}

void TolvaneTestSetStatisticsRepeat(uint32_t times) {
    setSetting(&Settings::statisticsRepeat, times);
}

void TolvaneTestSetStatisticsReply(const char* json) {
    std::lock_guard lock(client().mutex_);
    if (json != nullptr)
        client().settings_.statisticsReply = std::string(json);
    else
        client().settings_.statisticsReply.reset();
}

void TolvaneTestSetStartResult(int result) {
    setSetting(&Settings::startResult, result);
}

void TolvaneTestSetStopResult(int result) {
    setSetting(&Settings::stopResult, result);
}

void TolvaneTestSetIsStartedResult(int result) {
    setSetting(&Settings::isStartedResult, result);
}

// Runs the event on a worker with no delay and blocks until that worker has finished, so the
// callback has returned before this call does.
void TolvaneTestFireServiceEvent(int event) {
    auto& c = client();
    auto done = c.spawn(0, [&c, event](const std::function<bool()>& mayCall) {
        Registration registration;
        {
            std::lock_guard lock(c.mutex_);
            // Events outside 0..3 change nothing and call nothing.
            switch (event) {
                case 0:
                    c.serviceAvailable_ = false;
                    registration = c.unavailable_;
                    break;
                case 1:
                    c.serviceAvailable_ = true;
                    registration = c.available_;
                    break;
                case 2:
                    c.started_ = false;
                    registration = c.stoppedViaTaskbar_;
                    break;
                case 3:
                    // Started via the taskbar marks the client started only while it is
                    // initialised.
                    c.started_ = c.initialized_;
                    registration = c.startedViaTaskbar_;
                    break;
                default:
                    break;
            }
        }
        if (registration.callback != nullptr && mayCall()) registration.callback(registration.context);
    });
    // Waits on this worker's own flag rather than on active_, so other pending workers do not hold
    // it up; there is no timeout.
    std::unique_lock lock(c.mutex_);
    c.wake_.wait(lock, [&] { return done->load(); });
}

uint32_t TolvaneTestCallCount(const char* exportName) {
    // A null name or a name never called gives 0.
    if (exportName == nullptr) return 0;
    std::lock_guard lock(client().mutex_);
    const auto it = client().calls_.find(exportName);
    return it == client().calls_.end() ? 0 : it->second;
}

int TolvaneTestWaitIdle(uint32_t timeoutMs) {
    return client().waitIdle(timeoutMs) ? 1 : 0;
}

void TolvaneTestLastToken(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    std::lock_guard lock(client().mutex_);
    // Copies at most size-1 bytes and always terminates. Example: size 4 with the token "abcdef"
    // gives "abc".
    const auto length = std::min(size - 1, client().lastToken_.size());
    std::memcpy(buffer, client().lastToken_.data(), length);
    buffer[length] = '\0';
}

int TolvaneTestTrayIconShown(void) {
    std::lock_guard lock(client().mutex_);
    return client().trayIcon_;
}

int TolvaneTestStatusDialogShown(void) {
    std::lock_guard lock(client().mutex_);
    return client().statusDialog_;
}

void TolvaneTestLastStatisticsRequest(int64_t* from, int64_t* to, uint16_t* points) {
    std::lock_guard lock(client().mutex_);
    // Each null pointer skips its output.
    if (from != nullptr) *from = client().lastFrom_;
    if (to != nullptr) *to = client().lastTo_;
    if (points != nullptr) *points = client().lastPoints_;
}

}  // extern "C"
