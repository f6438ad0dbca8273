#pragma once

#include "http/Headers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace http {
class CURLClient;
}

namespace analytics {

// Posts text payloads to one URL on a worker thread, one at a time, in the order they came.
// Replies are ignored. At destruction every queued payload gets one attempt, within a bound; those
// the bound leaves unsent (never tried, or refused for lack of time) are counted in one warning.
class EventDispatcher {
  public:
    // Makes the worker's HTTP client; tests hand in one that trusts their server.
    using ClientFactory = std::function<std::unique_ptr<http::CURLClient>()>;

    EventDispatcher(std::string url, http::Headers headers);
    EventDispatcher(std::string url, http::Headers headers, ClientFactory makeClient,
                    std::chrono::milliseconds shutdownBudget);
    ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    // Any thread; never waits for the network.
    void enqueue(std::string payload);
    // Returns when the queue is empty or the time-out is over (checked every 100 ms).
    void waitUntilEmpty(std::int64_t timeoutMs);
    // Any thread, once a shutdown has begun: no request runs past the deadline, and the drain at
    // destruction ends by it at the latest, so that its wait does not add to the rest of the shutdown.
    void limit(std::chrono::steady_clock::time_point deadline);

    // The time the whole shutdown drain may take.
    static constexpr std::chrono::milliseconds kShutdownBudget{5000};

  private:
    void process();
    void limitClient(http::CURLClient& client);
    bool outOfTime() const;
    std::optional<std::string> pop();
    void clear();

    std::string url;
    http::Headers headers;
    ClientFactory makeClient;
    std::chrono::milliseconds shutdownBudget;
    // Set by the destructor before the stop flag; the end of the last drain.
    std::chrono::steady_clock::time_point shutdownDeadline;
    // Set by limit; guarded by waitMutex.
    std::optional<std::chrono::steady_clock::time_point> limitDeadline;
    // The worker's client while it lives, so the destructor can bound a request in progress.
    std::mutex clientMutex;
    http::CURLClient* activeClient = nullptr;
    std::deque<std::string> queue;
    std::mutex queueMutex;
    std::mutex waitMutex;
    std::condition_variable wakeUp;
    std::atomic<bool> stopped{false};
    std::thread worker;
};

}  // namespace analytics
