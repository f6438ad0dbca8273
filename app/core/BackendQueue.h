#pragma once

#include <chrono>
#include <functional>

namespace app {

// Backend requests off the main thread. A job runs on a worker thread and answers what the main
// thread is to do with its outcome; that answer runs later on the main thread, never inside the
// call that submitted the job.
class IBackendQueue {
  public:
    using Continuation = std::function<void()>;
    // Runs on the worker: it touches no main-thread state (store, engines, users), only the
    // thread-safe clients and the copies it captured. It may answer an empty continuation.
    using Job = std::function<Continuation()>;

    virtual ~IBackendQueue() = default;

    // Main thread. False once the queue has stopped: then the job never runs.
    virtual bool submit(Job job) = 0;
    // Main thread: runs work on the main thread once the current call, and any transaction it is
    // in, has returned.
    virtual void defer(Continuation work) = 0;
    // Main thread: the same once delay has passed; dropped when the queue stops first.
    virtual void deferAfter(std::chrono::milliseconds delay, Continuation work) = 0;
    // Main thread: the clock that deferAfter's delays run on.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

}  // namespace app
