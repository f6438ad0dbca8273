/*
 * Runs backend jobs one at a time, in arrival order, on a named worker thread, and hands their
 * continuations to the main thread through post. submit queues jobs, deferAfter keeps timed work
 * in a multimap ordered by due time, and the worker loop moves due work and each job's answer into
 * a shared answer queue. Each posted function drains that queue on the main thread, holding it
 * weakly, so answers of a destroyed worker are dropped. The destructor calls stop, which lets the
 * queued jobs finish before the join.
 */
#include "app/core/BackendWorker.h"

#include "platform/log/Log.h"

#include <pthread.h>

#include <stdexcept>
#include <utility>

namespace app {
namespace {

// Answers that keep deferring more work are cut off here rather than holding the main thread.
constexpr int kMaxAnswersPerRun = 10000;

}  // namespace

BackendWorker::BackendWorker(Post post_, const std::string& name) : post(std::move(post_)) {
    if (!post) throw std::invalid_argument("No way to the main thread");
    worker = std::thread(&BackendWorker::process, this);
    // Thread names on this platform hold 15 characters plus the terminator, hence the cut.
    pthread_setname_np(worker.native_handle(), name.substr(0, 15).c_str());
}

BackendWorker::~BackendWorker() {
    stop();
}

bool BackendWorker::submit(Job job) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        jobs.push_back(std::move(job));
    }
    wakeUp.notify_one();
    return true;
}

void BackendWorker::defer(Continuation work) {
    // defer goes through the same answer queue, so the work never runs inside the calling
    // function, only when a posted drain runs.
    answer(std::move(work));
}

void BackendWorker::deferAfter(std::chrono::milliseconds delay, Continuation work) {
    if (!work) return;
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        later.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    wakeUp.notify_one();
}

void BackendWorker::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wakeUp.notify_one();
    if (worker.joinable()) worker.join();
}

bool BackendWorker::idle() const {
    std::lock_guard lock(mutex);
    return jobs.empty() && !running;
}

bool BackendWorker::waitIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return settled.wait_for(lock, timeout, [this] { return jobs.empty() && !running; });
}

void BackendWorker::answer(Continuation continuation) {
    if (!continuation) return;
    {
        std::lock_guard lock(answers->mutex);
        answers->queue.push_back(std::move(continuation));
    }
    // Every continuation posts one drain, but a drain may run several queued answers; the later
    // drains then find the queue empty and return.
    post([weak = std::weak_ptr<Answers>(answers)] {
        if (auto live = weak.lock()) runAnswers(live);
    });
}

void BackendWorker::runAnswers() {
    runAnswers(answers);
}

void BackendWorker::runAnswers(const std::shared_ptr<Answers>& answers) {
    // Answers that keep queueing more are cut off after this many; the rest run in the drain their
    // own answer call posted.
    for (int run = 0; run < kMaxAnswersPerRun; ++run) {
        Continuation next;
        {
            std::lock_guard lock(answers->mutex);
            if (answers->queue.empty()) return;
            next = std::move(answers->queue.front());
            answers->queue.pop_front();
        }
        try {
            next();
        } catch (const std::exception& e) {
            LOG_ERROR << "Failed to take a backend answer: " << e.what();
        }
    }
}

// The worker thread.
void BackendWorker::process() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            for (;;) {
                if (!jobs.empty()) break;
                // Tested after the jobs, so jobs queued before stop still run; timed work still in
                // later is dropped.
                if (stopping) return;
                if (later.empty()) {
                    wakeUp.wait(lock);
                    continue;
                }
                const auto due = later.begin()->first;
                if (std::chrono::steady_clock::now() < due) {
                    wakeUp.wait_until(lock, due);
                    continue;
                }
                Continuation work = std::move(later.begin()->second);
                later.erase(later.begin());
                lock.unlock();
                // The answer is posted without the worker's mutex held, so submit and deferAfter
                // are not held up by post.
                answer(std::move(work));
                lock.lock();
            }
            job = std::move(jobs.front());
            jobs.pop_front();
            running = true;
        }
        Continuation continuation;
        try {
            continuation = job();
        } catch (const std::exception& e) {
            LOG_ERROR << "Failed to run a backend request: " << e.what();
        } catch (...) {
            LOG_ERROR << "Failed to run a backend request";
        }
        answer(std::move(continuation));
        {
            std::lock_guard lock(mutex);
            running = false;
        }
        // Wakes waitIdle, whose predicate reads jobs and running under the mutex.
        settled.notify_all();
    }
}

}  // namespace app
