#pragma once
// How long the store waits for a lock that another connection (another program) holds on the
// database file. SQLite asks at each try of a statement that found the lock taken; the main thread
// waits there, so the wait is bounded, and the waits of one call's statements do not add up.

#include <chrono>
#include <functional>
#include <optional>

namespace app {

// The longest the store waits for another program's lock: at the start the launch error follows,
// in the run the tick is held and stored with a later one.
inline constexpr std::chrono::milliseconds kStoreLockWait{3000};

class StoreLockWait {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Answer {
        // Empty: give up, the statement fails as locked.
        std::optional<std::chrono::milliseconds> sleep;
        // Once a wait: it has lasted long enough to be worth a record.
        bool notice = false;
    };

    // No clock: the steady clock.
    explicit StoreLockWait(std::chrono::milliseconds bound, Clock clock = {});

    // A statement found the lock taken for the attempt-th time (0 at its first).
    Answer next(int attempt);

    std::chrono::milliseconds bound() const { return bound_; }

  private:
    using Instant = std::chrono::steady_clock::time_point;

    std::chrono::milliseconds bound_;
    Clock clock_;
    Instant waitStart_{};
    bool noticed_ = false;
    // When a statement last gave up; a lock still taken soon after is not waited for again.
    std::optional<Instant> gaveUp_;
};

}  // namespace app
