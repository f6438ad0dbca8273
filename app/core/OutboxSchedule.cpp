/*
 * Keeps each post id in one of its route's two sets: due, ordered by id, or waiting, ordered by
 * instant and then id. posts maps each id to its route and, while it waits, to its instant, which
 * takeOut needs to find the entry. promote moves passed waits into due before next or drained
 * reads them, and next picks the smallest due id among open routes.
 */
#include "app/core/OutboxSchedule.h"

#include <algorithm>

namespace app {

void OutboxSchedule::add(std::int64_t id, const std::string& route) {
    // An id already known is left as it is: no reset of its wait and no duplicate.
    if (!posts.try_emplace(id, route, std::nullopt).second) return;
    routes[route].due.insert(id);
}

void OutboxSchedule::delay(std::int64_t id, Instant until) {
    const auto found = posts.find(id);
    if (found == posts.end()) return;
    auto& [route, waits] = found->second;
    // The old instant must be erased from waiting before it is overwritten, or a stale pair would
    // stay.
    takeOut(id, route, waits);
    waits = until;
    routes[route].waiting.emplace(until, id);
}

void OutboxSchedule::remove(std::int64_t id) {
    const auto found = posts.find(id);
    if (found == posts.end()) return;
    takeOut(id, found->second.first, found->second.second);
    posts.erase(found);
}

void OutboxSchedule::takeOut(std::int64_t id, const std::string& route, const std::optional<Instant>& waits) {
    Route& in = routes[route];
    if (waits) {
        in.waiting.erase({*waits, id});
    } else {
        in.due.erase(id);
    }
}

void OutboxSchedule::promote(Instant now) {
    for (auto& [name, route] : routes) {
        while (!route.waiting.empty() && route.waiting.begin()->first <= now) {
            const std::int64_t id = route.waiting.begin()->second;
            route.waiting.erase(route.waiting.begin());
            route.due.insert(id);
            // Clearing the instant keeps posts in step with due, so a later takeOut erases from
            // the right set.
            posts.at(id).second.reset();
        }
    }
}

std::optional<OutboxSchedule::Choice> OutboxSchedule::next(Instant now, const OpensAt& opensAt) {
    promote(now);
    std::optional<Choice> oldest;
    for (const auto& [name, route] : routes) {
        if (route.due.empty() || opensAt(name) > now) continue;
        const std::int64_t id = *route.due.begin();
        // For example, route A has due {7} and is open, while route B has due {3} but opens after
        // now: 7 is chosen.
        if (!oldest || id < oldest->id) oldest = Choice{id, name};
    }
    return oldest;
}

std::vector<std::string> OutboxSchedule::drained(Instant now) {
    promote(now);
    std::vector<std::string> names;
    // Routes are never erased here, so a route left empty keeps being listed as drained.
    for (const auto& [name, route] : routes)
        if (route.due.empty()) names.push_back(name);
    return names;
}

std::optional<OutboxSchedule::Instant> OutboxSchedule::wake(Instant now, const OpensAt& opensAt) const {
    std::optional<Instant> soonest;
    for (const auto& [name, route] : routes) {
        std::optional<Instant> due;
        if (!route.due.empty()) {
            // A route with posts due counts from now; opensAt may push it later.
            due = now;
        } else if (!route.waiting.empty()) {
            due = route.waiting.begin()->first;
        }
        if (!due) continue;
        const Instant at = std::max(*due, opensAt(name));
        if (!soonest || at < *soonest) soonest = at;
    }
    return soonest;
}

}  // namespace app
