#include "app/core/StoreLockWait.h"

#include <algorithm>
#include <iterator>

namespace app {
namespace {

using std::chrono::milliseconds;

// The sleeps of SQLite's own busy timeout: short at first, for a lock about to go.
constexpr milliseconds kSleeps[] = {milliseconds(1),  milliseconds(2),  milliseconds(5),  milliseconds(10),
                                    milliseconds(15), milliseconds(20), milliseconds(25), milliseconds(25),
                                    milliseconds(25), milliseconds(50), milliseconds(50), milliseconds(100)};

// A wait this part of the bound long is said in the log; shorter ones are a lock's ordinary life.
constexpr int kNoticeDivisor = 10;

}  // namespace

StoreLockWait::StoreLockWait(milliseconds bound, Clock clock)
    : bound_(std::max(bound, milliseconds(0))),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

StoreLockWait::Answer StoreLockWait::next(int attempt) {
    const Instant now = clock_();
    if (attempt <= 0) {
        // The lock that made the last statement give up is still there: the calls that follow
        // (the rest of a tick, of a page call, of the shutdown) do not wait for it once more.
        if (gaveUp_ && now - *gaveUp_ < bound_) {
            gaveUp_ = now;
            return {};
        }
        gaveUp_.reset();
        waitStart_ = now;
        noticed_ = false;
    }
    const auto waited = std::chrono::duration_cast<milliseconds>(now - waitStart_);
    if (waited >= bound_) {
        gaveUp_ = now;
        return {};
    }
    Answer answer;
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(std::max(attempt, 0)), std::size(kSleeps) - 1);
    answer.sleep = std::min(kSleeps[index], bound_ - waited);
    if (!noticed_ && waited * kNoticeDivisor >= bound_) answer.notice = noticed_ = true;
    return answer;
}

}  // namespace app
