/*
 * Scales test wait bounds by how loaded the machine is. A pace is computed from /proc/loadavg's
 * runnable threads per usable processor. A Deadline turns wall time into idle-machine time by
 * dividing each sampled interval by the pace, and ends early a margin before the case's CTest
 * timeout, which is measured from the process's start time. pollUntil and waitUntil loop in short
 * slices over passed() and left(), so the pace is sampled again while they wait.
 */
#include "tests/support/Deadline.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// Samples closer than this change nothing: the count of runnable threads is an instant's.
constexpr auto kSampleEvery = 20ms;

int processors() {
    cpu_set_t set;
    // The affinity mask counts only the processors this process may use. hardware_concurrency is
    // the fallback and can answer 0, so the result is at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1u, std::thread::hardware_concurrency());
}

std::chrono::seconds caseTimeout() {
    const char* value = std::getenv("ORBELIN_TEST_TIMEOUT");
    const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
    // Unset, non-numeric or negative values give 0, which means no cap on the bound.
    return std::chrono::seconds(std::max(0L, seconds));
}

}  // namespace

std::string seconds(std::chrono::duration<double> span) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", span.count());
    return text;
}

namespace {

// The last minute's load and the threads runnable now, less the one asking.
std::pair<double, double> loadNow() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    long running = 0;
    char slash = 0;
    // The line reads like "0.50 0.40 0.30 9/345 6789"; the runnable count precedes the slash. On a
    // parse failure both values are 0, so every pace falls back to 1.
    if (!(in >> one >> five >> fifteen >> running >> slash)) return {0.0, 0.0};
    // The reading thread itself is runnable, so it is subtracted. For example, 9 runnable on 4
    // processors gives 8/4 = 2.
    return {one, static_cast<double>(running - 1)};
}

}  // namespace

double slowdown() {
    return std::max(1.0, loadNow().second / processors());
}

double expectedSlowdown() {
    const auto [minute, now] = loadNow();
    // For example, a minute average of 6.0 with 2 runnable now on 4 processors gives max(6, 2) / 4
    // = 1.5.
    return std::max(1.0, std::max(minute, now) / processors());
}

std::chrono::milliseconds sinceProcessStart() {
    // Field 22 of the process's stat, after the command name (which may hold spaces): its start in
    // clock ticks since boot.
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0ms;
    // close + 2 skips ") ", so the stream starts at field 3. The empty loop consumes fields 3 to
    // 21, and the next read gets field 22.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    long long ticks = 0;
    timespec now{};
    if (!(fields >> ticks) || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return 0ms;
    // For example, 12345 ticks at 100 ticks per second gives a start 123450 ms after boot.
    // CLOCK_BOOTTIME shares that origin, and any read failure gives 0 ms.
    const auto started = std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
    const auto up = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(up - started));
}

Deadline::Deadline(std::chrono::milliseconds idle, std::function<double()> pace)
    : idle_(idle), paceNow_(std::move(pace)) {
    caseTimeout_ = caseTimeout();
    if (const auto timeout = caseTimeout_; timeout.count() > 0) {
        // Room for the case's own end: its windows and programs closed, its account printed.
        const auto margin = std::max<std::chrono::milliseconds>(5s, timeout / 10);
        // start_ minus the process's age is the process start on the steady clock. With a 60 s
        // timeout the margin is max(5 s, 6 s) = 6 s, so every bound ends by 54 s into the process;
        // with 30 s the margin is 5 s.
        caseEnd_ = start_ - sinceProcessStart() + timeout - margin;
    }
    pace_ = highest_ = std::max(1.0, paceNow_());
}

void Deadline::sample() {
    const auto now = Clock::now();
    // Calls closer than 20 ms apart keep the previous pace and leave the interval uncounted until
    // a later sample.
    if (now - sampled_ < kSampleEvery) return;
    // The interval counts at the slower of its two ends: a bound may last too long, never too short.
    const double pace = std::max(1.0, paceNow_());
    // For example, 1 s between samples with the previous pace at 1 and the new one at 2 counts as
    // 0.5 s used.
    used_ += std::chrono::duration_cast<Clock::duration>((now - sampled_) / std::max(pace, pace_));
    sampled_ = now;
    pace_ = pace;
    highest_ = std::max(highest_, pace);
}

bool Deadline::passed() {
    sample();
    if (caseEnd_ && Clock::now() >= *caseEnd_) {
        capped_ = true;
        return true;
    }
    // Between samples, the time since the last one counts at the last pace.
    return used_ + (Clock::now() - sampled_) / pace_ >= idle_;
}

std::chrono::milliseconds Deadline::left() {
    sample();
    const auto now = Clock::now();
    // The remaining idle time converts back to wall time at the current pace, less the time since
    // the last sample. For example, with a 10 s bound, 4 s used and pace 2, that is 12 s minus the
    // time since sampling.
    auto wall = std::chrono::duration_cast<Clock::duration>((idle_ - used_) * pace_) - (now - sampled_);
    if (caseEnd_) wall = std::min(wall, *caseEnd_ - now);
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(wall));
}

std::string Deadline::account() const {
    const auto waited = Clock::now() - start_;
    // The average pace is wall time over idle time used; before anything is counted, the last pace
    // stands in.
    const double average = used_.count() > 0
                               ? std::chrono::duration<double>(waited) / std::chrono::duration<double>(used_)
                               : pace_;
    char pace[96];
    std::snprintf(pace, sizeof pace, ", the machine %.1f times slower than idle on average (%.1f at most)",
                  std::max(1.0, average), highest_);
    std::string text =
        "a bound of " + seconds(idle_) + " on an idle machine passed after " + seconds(waited) + pace;
    if (capped_) text += ", cut at the case's CTest timeout of " + seconds(caseTimeout_) + " less its margin";
    return text + "; the case had run " + seconds(sinceProcessStart());
}

int pollUntil(pollfd& fd, Deadline& deadline) {
    for (;;) {
        if (deadline.passed()) return 0;
        // Slices of at most 100 ms keep poll from outlasting a pace change or the case's end by
        // long.
        const auto slice = std::min<std::chrono::milliseconds>(deadline.left(), 100ms);
        const int ready = poll(&fd, 1, static_cast<int>(slice.count()));
        // Both readiness (positive) and poll's -1 end the loop; 0 means the slice timed out, so
        // the loop tries again.
        if (ready != 0) return ready;
    }
}

bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds idle,
               std::chrono::milliseconds step, const std::string& what) {
    Deadline deadline(idle);
    while (!ready()) {
        if (deadline.passed()) {
            std::cout << (what.empty() ? "a wait" : what) << ": " << deadline.account() << std::endl;
            return false;
        }
        // Sleeps the step, but never past what is left of the bound, and at least 1 ms so the loop
        // does not spin.
        std::this_thread::sleep_for(std::min(step, std::max(1ms, deadline.left())));
    }
    return true;
}

}  // namespace testing_support
