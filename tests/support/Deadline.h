#pragma once
// The bound of a test's wait, following the machine. A bound is given as it lasts on an idle
// machine; while the wait runs, its time counts at the share of a processor that a runnable thread
// gets (the runnable threads against the processors), so on a machine busy three times over a 30 s
// bound lasts about 90 s, and on an idle one 30 s. No bound outlasts the case's own CTest timeout
// (ORBELIN_TEST_TIMEOUT, which orbelin_add_test sets): it ends a margin before it, so the case fails
// with its own account of the wait instead of being killed.

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// How many times slower than on an idle machine a runnable thread progresses now (1 or more):
// the threads that want a processor (/proc/loadavg, less the one asking) per processor.
double slowdown();

// The same, for a span a case must fix before it runs (a promotion's end): the slower of the last
// minute's average and the present.
double expectedSlowdown();

// Time since this test process started.
std::chrono::milliseconds sinceProcessStart();
// "12.3 s", for an account.
std::string seconds(std::chrono::duration<double> span);

class Deadline {
  public:
    // `pace` answers how many times slower than idle the machine is now.
    explicit Deadline(std::chrono::milliseconds idle, std::function<double()> pace = slowdown);

    // Samples the machine's pace; true once the bound has passed.
    bool passed();
    // What is left of the bound at the present pace, within the case's timeout: the timeout of a
    // blocking call.
    std::chrono::milliseconds left();
    // Which bound passed, after how long and at what pace, and how long the case had run.
    std::string account() const;

  private:
    using Clock = std::chrono::steady_clock;
    void sample();

    std::chrono::milliseconds idle_;
    std::function<double()> paceNow_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point sampled_ = start_;
    // The bound's time used so far, as on an idle machine.
    Clock::duration used_{};
    double pace_ = 1.0;
    double highest_ = 1.0;
    std::chrono::seconds caseTimeout_{};
    std::optional<Clock::time_point> caseEnd_;
    bool capped_ = false;
};

// poll(2) on one descriptor until it is ready (poll's answer), an error (-1) or the bound passed
// (0), in slices, so the bound follows the machine meanwhile.
int pollUntil(pollfd& fd, Deadline& deadline);

// Polls ready() every step until it answers true (true) or the bound passes (false, and the bound's
// account with `what` is printed, so a failed case tells it).
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds idle,
               std::chrono::milliseconds step, const std::string& what = {});

}  // namespace testing_support
