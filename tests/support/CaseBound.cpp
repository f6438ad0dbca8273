// Ends a test case that outlasts its bound: the TIMEOUT it was given (ORBELIN_TEST_IDLE_TIMEOUT),
// the time it may take on an idle machine, stretched with the machine's pace as every wait's bound
// is (tests/support/Deadline.h). CTest's own timeout, several times longer, then only ends a
// process that cannot run at all. Linked into every test executable as an object, so that it is
// never dropped by the linker.

#include "tests/support/Deadline.h"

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
        watcher_ =
            std::thread(&CaseBound::watch, this, testing_support::Deadline(std::chrono::seconds(seconds)));
    }
    ~CaseBound() {
        if (!watcher_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        watcher_.join();
    }
    CaseBound(const CaseBound&) = delete;
    CaseBound& operator=(const CaseBound&) = delete;

  private:
    void watch(testing_support::Deadline bound) {
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, std::chrono::seconds(1), [this] { return ending_; })) {
            if (!bound.passed()) continue;
            std::cout << std::flush;
            std::fflush(stdout);
            std::cerr << "the case did not end within its bound: " << bound.account() << std::endl;
            std::_Exit(124);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ending_ = false;
    std::thread watcher_;
};

const CaseBound caseBound;

}  // namespace
