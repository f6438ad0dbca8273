#pragma once

#include <Poco/Stopwatch.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <numeric>
#include <vector>

namespace common {

// Measures running time in whole units of D and keeps a list of laps. Every operation is serialised.
// Clock is Poco::Stopwatch; tests may hand in a clock with the same operations.
template <typename D, typename Clock = Poco::Stopwatch>
class Stopwatch {
public:
    Stopwatch() = default;
    virtual ~Stopwatch() = default;
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

    // Runs the clock from now, keeping the elapsed time; nothing when it runs already.
    void start() {
        std::lock_guard lock(mutex_);
        clock_.start();
        running_ = true;
    }
    // Adds the running part to the elapsed time and stops the clock; nothing when it is stopped.
    void stop() {
        std::lock_guard lock(mutex_);
        clock_.stop();
        running_ = false;
    }
    void restart() {
        std::lock_guard lock(mutex_);
        clock_.restart();
        running_ = true;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        clock_.reset();
        running_ = false;
    }
    // Whether the clock runs now.
    bool running() {
        std::lock_guard lock(mutex_);
        return running_;
    }
    // Appends the elapsed time in whole units of D when it is above zero; the clock is not touched.
    void lap() {
        std::lock_guard lock(mutex_);
        const std::chrono::microseconds elapsed{static_cast<std::int64_t>(clock_.elapsed())};
        const auto whole = std::chrono::duration_cast<D>(elapsed).count();
        if (whole > 0) laps_.push_back(static_cast<std::int64_t>(whole));
    }
    void clearLaps() {
        std::lock_guard lock(mutex_);
        laps_.clear();
    }
    // The sum of the laps; the time since the last lap is not included.
    virtual std::int64_t elapsed() {
        std::lock_guard lock(mutex_);
        return std::accumulate(laps_.begin(), laps_.end(), std::int64_t{0});
    }

private:
    std::mutex mutex_;
    Clock clock_;
    bool running_ = false;
    std::vector<std::int64_t> laps_;
};

}  // namespace common
