#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace app {

// The outbox's posts that wait in the store, kept by route in memory (ids only): each post is due,
// or waits until an instant. The next post to send is the oldest due post of the routes that take
// an attempt now, so choosing it costs the same however many posts wait; the outbox builds it from
// the store at its start and adds what each delivery stored. Main thread only.
class OutboxSchedule {
  public:
    using Instant = std::chrono::steady_clock::time_point;
    // From when a route takes its next attempt.
    using OpensAt = std::function<Instant(const std::string& route)>;

    struct Choice {
        std::int64_t id = 0;
        std::string route;
    };

    // A post in the store, due at once; one known already stays as it is.
    void add(std::int64_t id, const std::string& route);
    bool has(std::int64_t id) const { return posts.contains(id); }
    // The post waits until then.
    void delay(std::int64_t id, Instant until);
    void remove(std::int64_t id);
    // The oldest post due at now of the routes open then; it stays due until delayed or removed.
    std::optional<Choice> next(Instant now, const OpensAt& opensAt);
    // The routes with nothing due at now.
    std::vector<std::string> drained(Instant now);
    // The first instant after now at which next can choose a post; none while no post waits.
    std::optional<Instant> wake(Instant now, const OpensAt& opensAt) const;
    std::size_t size() const { return posts.size(); }

  private:
    struct Route {
        std::set<std::int64_t> due;
        std::set<std::pair<Instant, std::int64_t>> waiting;
    };
    // The waits passed by now become due.
    void promote(Instant now);
    // Out of its route's due or waiting posts.
    void takeOut(std::int64_t id, const std::string& route, const std::optional<Instant>& waits);

    std::map<std::string, Route> routes;
    // Each post's route, and its instant while it waits.
    std::unordered_map<std::int64_t, std::pair<std::string, std::optional<Instant>>> posts;
};

}  // namespace app
