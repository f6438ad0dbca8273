#pragma once

#include "app/core/BackendQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace app {

// One worker thread that runs the jobs in the order they came; their answers reach the main thread
// through post. The requests of the jobs are bounded by their clients' time limits and deadline,
// which the owner sets before stop.
class BackendWorker : public IBackendQueue {
  public:
    // Any thread: puts a function on the main thread's queue (platform::ui's MessageQueue).
    using Post = std::function<void(std::function<void()>)>;

    // name: the worker thread's, so that a profile tells its wake-ups apart (15 characters at most).
    explicit BackendWorker(Post post, const std::string& name = "backend worker");
    // Stops (see stop) and drops answers not run yet.
    ~BackendWorker() override;
    BackendWorker(const BackendWorker&) = delete;
    BackendWorker& operator=(const BackendWorker&) = delete;

    bool submit(Job job) override;
    void defer(Continuation work) override;
    void deferAfter(std::chrono::milliseconds delay, Continuation work) override;

    // Main thread: takes no more jobs and waits until the queued ones have run.
    void stop();
    // Main thread: runs the answers that have arrived now; at shutdown, when no loop runs them.
    void runAnswers();
    // True when no job is queued or running (work deferred for later does not count).
    bool idle() const;
    // Waits at most timeout until idle; true when it is.
    bool waitIdle(std::chrono::milliseconds timeout) const;

  private:
    // Shared with the posted functions, which may run after the worker is gone.
    struct Answers {
        std::mutex mutex;
        std::deque<Continuation> queue;
    };

    void process();
    void answer(Continuation continuation);
    static void runAnswers(const std::shared_ptr<Answers>& answers);

    Post post;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    mutable std::condition_variable settled;
    std::deque<Job> jobs;
    std::multimap<std::chrono::steady_clock::time_point, Continuation> later;
    bool stopping = false;
    bool running = false;
    std::thread worker;
};

}  // namespace app
