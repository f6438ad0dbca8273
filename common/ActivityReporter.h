#pragma once

#include "common/ActivityApi.h"
#include "common/Stopwatch.h"
#include "common/Timer.h"
#include "common/TrackingParams.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace common {

struct ActivityReporterParams {
    std::string anonId;
    std::string productId;
    std::string version;
    std::string sessionId;
    std::string distId;
    std::string env;
    TrackingParams trackingParams;
    // Milliseconds; 0 or less (or past what a timer can wait) means the built-in bound.
    std::int64_t minActivityPing = 0;
    std::int64_t maxActivityPing = 0;
};

// Tells the backend at the intervals it chooses that this installation is alive and how many seconds
// its computations ran since the last accepted report. start, stop, resume and setActive are called on
// the main thread; the pings of start, stop and resume go from the sender (the caller's thread when
// there is none), every other ping from a timer-queue thread.
class ActivityReporter {
  public:
    using ConnectivityTest = std::function<bool()>;
    using ActiveStopwatch = Stopwatch<std::chrono::seconds>;
    // Runs work on another thread, in the order given; false when it takes no more work.
    using Sender = std::function<bool(std::function<void()>)>;

    ActivityReporter(ActivityReporterParams params, std::shared_ptr<ActivityApi> api);
    ActivityReporter(ActivityReporterParams params, std::shared_ptr<ActivityApi> api,
                     std::shared_ptr<Timer> timer, std::shared_ptr<ActiveStopwatch> stopwatch,
                     ConnectivityTest connected);
    // Disarms the timer and waits for a ping being sent on the timer thread.
    virtual ~ActivityReporter();
    ActivityReporter(const ActivityReporter&) = delete;
    ActivityReporter& operator=(const ActivityReporter&) = delete;

    // Set before start, so that no window waits on the network for a ping. Work the sender refuses
    // runs on the caller's thread.
    void setSender(Sender sender);
    // Sends the first ping, then keeps pinging on the timer.
    void start();
    // Disarms the timer (after a ping in flight), sends a last ping and forgets the active time.
    void stop();
    // After a system resume: a ping now, counting from now when the computations run, then the timer.
    void resume();
    void setActive(bool active);

  protected:
    // Guards pingTemplate, which each ping copies.
    std::mutex mutex;
    nlohmann::json pingTemplate;

  private:
    // Serialises the pings of the main thread and of the timer thread; outlives the reporter in the
    // timer's callback so that a late expiry finds out that the reporter is gone.
    struct Schedule {
        std::mutex mutex;
        ActivityReporter* owner = nullptr;
        // Changed by every arming and by stop: an expiry of an older arming sends nothing.
        std::uint64_t generation = 0;
    };

    // Runs call with schedule->mutex held, through the sender when there is one.
    void send(void (ActivityReporter::*call)());
    void startNow();
    void stopNow();
    void resumeNow();
    // Called with schedule->mutex held.
    void scheduleNext();
    std::int64_t submit();
    nlohmann::json buildPing();
    std::int64_t collectActiveTime();

    ActivityReporterParams params;
    std::shared_ptr<ActivityApi> api;
    std::shared_ptr<Timer> timer;
    std::int64_t interval = 0;
    bool failed = false;
    // Taken by setActive and by a collection around the state and the stopwatch.
    std::mutex activityMutex;
    bool active = false;
    std::atomic<bool> restartRequested{false};
    std::shared_ptr<ActiveStopwatch> stopwatch;
    ConnectivityTest connected;
    Sender sender;
    std::shared_ptr<Schedule> schedule;
};

}  // namespace common
