#pragma once

#include "app/core/PostAttempt.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace app {

// How long the outbox's posts and routes (a route: the kind of a post) wait after an attempt that
// got no definite answer, and the pace of each route's attempts. Answers and instants in, instants
// out: it has no clock, no store and no list of the posts that wait.
// - Each post has a wait of its own and each route one too: the first wait, doubled at each further
//   attempt without a definite answer up to the longest, with a random part of up to a quarter on
//   top, so that programs that failed together do not come back together.
// - Every attempt of a route counts toward its pace, a busy key's (409) too: after an attempt
//   without a definite answer the route takes nothing before its wait has passed, as long as the
//   backend gives it no definite answer. One exception keeps a single busy post from holding the
//   others: a 409 right after a definite answer holds only its own post.
// - Only a post taken or refused for good sets its route back to the first wait; what waited then
//   goes out a spacing apart, until the route has nothing due.
// - A Retry-After on a 429 or a 503 lengthens the route's wait up to an hour (plus the random
//   part); it never shortens what the doubling has reached.
// Main thread only.
class OutboxRetryPolicy {
  public:
    using Instant = std::chrono::steady_clock::time_point;
    // A number drawn evenly from [0, 1).
    using Random = std::function<double()>;

    // How an attempt's post goes on.
    enum class Next {
        Taken,    // 200
        Refused,  // the backend does not take it: any other answer, save those below
        Waits,    // no definite answer: no answer, no connection, the backend's trouble, too many
                  // requests, a busy key (409); where a refused key is the route's, 401 and 403
    };

    // Retry-After is honoured up to this; a longer one is taken as this.
    static constexpr std::chrono::seconds kLongestRetryAfter{3600};

    // keyedRoute: the route's requests all carry one key of the program, so a 401 or 403 is about
    // that key and not about the post.
    static Next nextOf(const PostAttempt& attempt, bool keyedRoute);

    OutboxRetryPolicy();

    void setWaits(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // The least time from one attempt to the next on a route back from trouble.
    void setSpacing(std::chrono::milliseconds spacing);
    void setRandom(Random random);

    // An attempt on the route starts at now.
    void attempting(const std::string& route, Instant now);
    // The answer to an attempt of the post came at now (wall: the wall clock then, which a
    // Retry-After date is read against), next being what nextOf made of it. For a post that waits,
    // the instant from which it may go again; a post taken or refused is forgotten.
    Instant answered(const std::string& route, std::int64_t post, Next next, const PostAttempt& attempt,
                     Instant now, std::chrono::system_clock::time_point wall);
    // From when the route takes its next attempt.
    Instant opensAt(const std::string& route) const;
    // The route has nothing due: back from trouble, it is not paced any more.
    void drained(const std::string& route);
    // The post left the store otherwise: its wait is forgotten.
    void forget(std::int64_t post);

  private:
    struct Route {
        // The wait of its next hold.
        std::chrono::milliseconds next{0};
        // Attempts in a row without a definite answer.
        int failures = 0;
        Instant until{};
        Instant paced{};
        bool back = false;
    };

    std::chrono::milliseconds withJitter(std::chrono::milliseconds wait);
    std::chrono::milliseconds longer(std::chrono::milliseconds wait) const;

    std::map<std::string, Route> routes;
    // Each waiting post's next wait.
    std::map<std::int64_t, std::chrono::milliseconds> posts;
    Random random;
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds longestWait{300000};
    std::chrono::milliseconds spacing{250};
};

}  // namespace app
