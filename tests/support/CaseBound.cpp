// Ends a test case that outlasts its bound: the TIMEOUT it was given (ORBELIN_TEST_IDLE_TIMEOUT),
// the time it may take on an idle machine, stretched with the machine's pace as every wait's bound
// is (tests/support/Deadline.h). CTest's own timeout, several times longer, then only ends a
// process that cannot run at all. Linked into every test executable as an object, so that it is
// never dropped by the linker.

#include "tests/support/Deadline.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

class CaseBound {
  public:
    CaseBound() {
        const char* idle = std::getenv("ORBELIN_TEST_IDLE_TIMEOUT");
        const long seconds = idle ? std::strtol(idle, nullptr, 10) : 0;
        if (seconds <= 0) return;
        state_ = new State;
        state_->watcher =
            std::thread(&CaseBound::watch, state_, testing_support::Deadline(std::chrono::seconds(seconds)));
    }
    ~CaseBound() {
        // A child forked by the case (GLib's bus watcher) ends without the watcher, which it never
        // had: its copy of the state, whose condition names a waiter of the parent, is left alone.
        if (!state_ || getpid() != owner_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->ending = true;
        }
        state_->changed.notify_all();
        state_->watcher.join();
        delete state_;
    }
    CaseBound(const CaseBound&) = delete;
    CaseBound& operator=(const CaseBound&) = delete;

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool ending = false;
        std::thread watcher;
    };

    static void watch(State* state, testing_support::Deadline bound) {
        std::unique_lock lock(state->mutex);
        while (!state->changed.wait_for(lock, std::chrono::seconds(1), [state] { return state->ending; })) {
            if (!bound.passed()) continue;
            std::cout << std::flush;
            std::fflush(stdout);
            std::cerr << "the case did not end within its bound: " << bound.account() << std::endl;
            std::_Exit(124);
        }
    }

    State* state_ = nullptr;
    pid_t owner_ = getpid();
};

const CaseBound caseBound;

}  // namespace
