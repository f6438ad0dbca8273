#pragma once

#include "analytics/Event.h"
#include "analytics/EventDispatcher.h"
#include "http/Headers.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace analytics {

// Formats events as hits and queues them on its own dispatcher; nothing waits for the network.
class AnalyticsTracker {
  public:
    // How long destruction waits for the queue to empty before the dispatcher stops.
    static constexpr std::int64_t kEmptyQueueWaitMs = 3000;

    struct DispatchOptions {
        // Empty: the dispatcher's own client.
        EventDispatcher::ClientFactory makeClient;
        std::chrono::milliseconds shutdownBudget = EventDispatcher::kShutdownBudget;
        std::int64_t emptyQueueWaitMs = kEmptyQueueWaitMs;
    };

    AnalyticsTracker(std::string url, http::Headers headers);
    AnalyticsTracker(std::string url, http::Headers headers, DispatchOptions options);
    virtual ~AnalyticsTracker();
    AnalyticsTracker(const AnalyticsTracker&) = delete;
    AnalyticsTracker& operator=(const AnalyticsTracker&) = delete;

    // Main thread.
    virtual void track(std::shared_ptr<Event> event) = 0;
    // Main thread, once a shutdown has begun: destruction waits and sends until the deadline at the
    // latest (see EventDispatcher::limit).
    void limit(std::chrono::steady_clock::time_point deadline);

  protected:
    void enqueue(std::string payload);

  private:
    std::int64_t emptyQueueWaitMs;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::unique_ptr<EventDispatcher> dispatcher;
};

}  // namespace analytics
