/*
 * Sends activity pings on a timer whose delay the backend's replies choose, doubling the delay
 * after repeated failures. The public calls reach startNow, stopNow or resumeNow through send, and
 * timer expiries reach scheduleNext, all under the mutex of the shared Schedule. The Schedule
 * outlives the reporter, so late work finds a cleared owner and does nothing. Each ping copies
 * pingTemplate and adds a timestamp and the active seconds collected from the stopwatch, which
 * setActive starts and stops under activityMutex. A generation counter in the Schedule lets only
 * the expiry of the latest arming act.
 */
#include "common/ActivityReporter.h"

#include "common/ActivityPingBound.h"
#include "common/NetworkMonitor.h"
#include "common/TelemetryUtils.h"
#include "http/BodyForLog.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace common {

namespace {

using nlohmann::json;

// The timer takes its delay as 32-bit milliseconds.
constexpr std::int64_t kLongestDelayMs = std::numeric_limits<std::uint32_t>::max();
// Multiplied by 1000 in submit this is about 4.29e12 ms, which fits in int64 before scheduleNext
// clamps it to the maximum bound.
constexpr std::uint32_t kLongestIntervalSeconds = std::numeric_limits<std::uint32_t>::max();

// Bounds that a timer can't wait give way to the built-in ones, and so do crossed ones.
void checkBounds(std::int64_t& minimum, std::int64_t& maximum) {
    const std::int64_t usedMin = activityPingBound(PingBound::minimum, minimum, kLongestDelayMs);
    const std::int64_t usedMax = activityPingBound(PingBound::maximum, maximum, kLongestDelayMs);
    // A bound of 0 is the usual unset value, so giving way to the built-in bound logs nothing; -5
    // or anything past 2^32-1 ms does log.
    if (usedMin != minimum && minimum != 0) {
        LOG_WARNING << "Refused activity ping minimum " << minimum << " ms";
    }
    if (usedMax != maximum && maximum != 0) {
        LOG_WARNING << "Refused activity ping maximum " << maximum << " ms";
    }
    minimum = usedMin;
    maximum = usedMax;
    // Example: a minimum of 60000 and a maximum of 30000 both fall back to the built-in pair.
    if (minimum > maximum) {
        LOG_WARNING << "Refused activity ping bounds " << minimum << " ms to " << maximum << " ms";
        minimum = activityPingBound(PingBound::minimum, 0, kLongestDelayMs);
        maximum = activityPingBound(PingBound::maximum, 0, kLongestDelayMs);
    }
}

// Seconds as the backend gives them; std::nullopt for a value outside 0 .. 2^32-1 (negative, too big,
// not finite). Values that are neither numbers nor booleans raise the JSON library's type error.
std::optional<std::int64_t> intervalSeconds(const json& value) {
    if (value.is_number_float()) {
        const double seconds = value.get<double>();
        // Example: 4294967295.5 passes and truncates to 4294967295, while 4294967296.0 is refused.
        if (!std::isfinite(seconds) || seconds < 0 || seconds >= double(kLongestIntervalSeconds) + 1)
            return std::nullopt;
        return static_cast<std::int64_t>(seconds);
    }
    // is_number_integer also holds for unsigned values, which the next branch handles.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const auto seconds = value.get<std::int64_t>();
        if (seconds < 0 || seconds > std::int64_t{kLongestIntervalSeconds}) return std::nullopt;
        return seconds;
    }
    if (value.is_number_unsigned()) {
        const auto seconds = value.get<std::uint64_t>();
        if (seconds > kLongestIntervalSeconds) return std::nullopt;
        return static_cast<std::int64_t>(seconds);
    }
    // Only booleans and non-numbers get here: the library turns true into 1 and false into 0, and
    // it throws for strings, arrays, objects and null.
    return value.get<std::uint32_t>();
}

}  // namespace

// Uses a real timer, a new stopwatch and the system's internet check.
ActivityReporter::ActivityReporter(ActivityReporterParams params_, std::shared_ptr<ActivityApi> api_)
    : ActivityReporter(std::move(params_), std::move(api_), std::make_shared<Timer>(),
                       std::make_shared<ActiveStopwatch>(), [] { return isConnectedToInternet(); }) {}

ActivityReporter::ActivityReporter(ActivityReporterParams params_, std::shared_ptr<ActivityApi> api_,
                                   std::shared_ptr<Timer> timer_, std::shared_ptr<ActiveStopwatch> stopwatch_,
                                   ConnectivityTest connected_)
    : params(std::move(params_)),
      api(std::move(api_)),
      timer(std::move(timer_)),
      stopwatch(std::move(stopwatch_)),
      connected(std::move(connected_)),
      schedule(std::make_shared<Schedule>()) {
    utils::check_ptr(api);
    utils::check_ptr(timer);
    utils::check_ptr(stopwatch);
    // Without a test the reporter counts as offline, so collections other than a resume reset the
    // stopwatch and report no active time.
    if (!connected) connected = [] { return false; };
    checkBounds(params.minActivityPing, params.maxActivityPing);
    interval = params.minActivityPing;
    // Only now do expiries and queued work reach this object; the destructor clears it again.
    schedule->owner = this;

    pingTemplate["info"] = {{"type", "Info"},
                            {"name", "ActivityPing"},
                            {"anonId", params.anonId},
                            {"productId", params.productId},
                            {"version", params.version},
                            {"sessionId", params.sessionId}};
    // distId is set after the tracking parameters, so it replaces any key of the same name.
    json data = params.trackingParams;
    data["distId"] = params.distId;
    pingTemplate["data"] = std::move(data);
}

ActivityReporter::~ActivityReporter() {
    // Taking the mutex waits for any work or expiry now running scheduleNext, and clearing owner
    // turns later ones into no-ops.
    std::lock_guard lock(schedule->mutex);
    schedule->owner = nullptr;
    timer->stop();
}

void ActivityReporter::setSender(Sender sender_) {
    sender = std::move(sender_);
}

void ActivityReporter::start() {
    send(&ActivityReporter::startNow);
}

void ActivityReporter::stop() {
    send(&ActivityReporter::stopNow);
}

void ActivityReporter::resume() {
    send(&ActivityReporter::resumeNow);
}

void ActivityReporter::send(void (ActivityReporter::*call)()) {
    // Holds the schedule, not the reporter: one that is gone by the time the work runs sends nothing.
    auto work = [schedule = schedule, call] {
        std::lock_guard lock(schedule->mutex);
        if (schedule->owner != nullptr) (schedule->owner->*call)();
    };
    if (!sender || !sender(work)) work();
}

void ActivityReporter::startNow() {
    scheduleNext();
}

void ActivityReporter::stopNow() {
    // Runs after a ping that the timer thread was sending; that one re-armed the timer, which goes now.
    ++schedule->generation;
    timer->stop();
    // This last ping goes before the reset, so it still carries the active time.
    submit();
    stopwatch->reset();
    stopwatch->clearLaps();
}

void ActivityReporter::resumeNow() {
    // The next collection then skips the connectivity test and restarts the stopwatch only if the
    // computations are active.
    restartRequested = true;
    scheduleNext();
}

void ActivityReporter::setActive(bool active_) {
    std::lock_guard lock(activityMutex);
    active = active_;
    if (active_)
        stopwatch->start();
    else
        stopwatch->stop();
}

void ActivityReporter::scheduleNext() {
    const std::int64_t next = submit();
    // Example with bounds of 60000 and 3600000: the first failure waits 60000 ms, further ones
    // 120000, 240000 and so on, capped at 3600000.
    if (next < 1) {
        if (failed) {
            interval = std::min(params.maxActivityPing, interval * 2);
        } else {
            failed = true;
            interval = params.minActivityPing;
        }
    } else {
        failed = false;
        interval = std::clamp(next, params.minActivityPing, params.maxActivityPing);
        // Laps are cleared only after an accepted reply, so the laps of failed pings stay with the
        // stopwatch.
        stopwatch->clearLaps();
    }
    // Each arming takes a new generation, so an expiry that was already queued for an older arming
    // returns without pinging.
    auto callback = [schedule = schedule, generation = ++schedule->generation] {
        // Runs on a timer-queue thread; start, stop, resume and destruction hold the same mutex.
        std::lock_guard lock(schedule->mutex);
        if (schedule->owner == nullptr || schedule->generation != generation) return;
        schedule->owner->scheduleNext();
    };
    if (!timer->start(static_cast<std::uint64_t>(interval), std::move(callback), false)) {
        LOG_ERROR << "Failed to arm the activity ping timer";
    }
}

// Returns the interval in milliseconds, or 0 for any failure (a thrown request or argument error,
// unparsable or non-object reply, missing or refused interval), which scheduleNext counts as
// failed; an interval of 0 seconds counts as failed too.
std::int64_t ActivityReporter::submit() {
    try {
        const json ping = buildPing();
        const std::string reply =
            api->telemetryPing(ping, "app", params.productId, params.distId, params.env);
        const json answer = platform::json::parse(reply);
        if (answer.is_object() && answer.contains("interval")) {
            const auto seconds = intervalSeconds(answer["interval"]);
            if (!seconds) {
                LOG_ERROR << "Refused activity ping interval: "
                          << http::bodyForLog(answer["interval"].dump());
                return 0;
            }
            // Example: {"interval": 300} gives 300000 ms.
            return *seconds * 1000;
        }
        LOG_ERROR << "Failed to handle activity ping: " << http::bodyForLog(reply);
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to submit activity ping: " << http::bodyForLog(e.what());
    }
    return 0;
}

json ActivityReporter::buildPing() {
    json ping;
    {
        std::lock_guard lock(mutex);
        ping = pingTemplate;
    }
    ping["@timestamp"] = unixTimeMilliseconds();
    // The key is omitted when no active time was collected.
    if (const std::int64_t activeTime = collectActiveTime(); activeTime != 0)
        ping["data"]["activeTime"] = activeTime;
    return ping;
}

std::int64_t ActivityReporter::collectActiveTime() {
    // exchange clears the request, so a resume affects only one collection.
    const bool restart = restartRequested.exchange(false);
    // Asked before the lock is taken: the test may take a while, and a pause meanwhile is seen below.
    const bool online = restart || connected();
    {
        // One step with setActive: a pause can't fall between reading the state and restarting.
        std::lock_guard lock(activityMutex);
        stopwatch->lap();
        if (restart) {
            if (active) stopwatch->restart();
        } else if (online && active) {
            stopwatch->restart();
        } else {
            // Offline or inactive: the counted time is dropped.
            stopwatch->reset();
        }
    }
    return stopwatch->elapsed();
}

}  // namespace common
