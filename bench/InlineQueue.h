#pragma once
// The backend workers without their threads, for the benches: a job runs at once (the benches'
// backends answer at once), and what the main thread would run next waits for drain, as the main
// loop runs it after the call that queued it. So a drain after a call is the rest of that call's
// main-thread work.

#include "app/core/BackendQueue.h"

#include <chrono>
#include <deque>
#include <stdexcept>
#include <utility>

namespace bench_support {

class InlineQueue : public app::IBackendQueue {
  public:
    bool submit(Job job) override {
        pending_.push_back(job());
        return true;
    }
    void defer(Continuation work) override { pending_.push_back(std::move(work)); }
    // A retry's wait is not main-thread work: it is dropped, as the worker drops it at stop.
    void deferAfter(std::chrono::milliseconds, Continuation) override {}
    void drain() {
        for (int bound = 0; bound < 100000 && !pending_.empty(); ++bound) {
            auto work = std::move(pending_.front());
            pending_.pop_front();
            if (work) work();
        }
        if (!pending_.empty()) throw std::runtime_error("the queued work did not end");
    }

  private:
    std::deque<Continuation> pending_;
};

}  // namespace bench_support
