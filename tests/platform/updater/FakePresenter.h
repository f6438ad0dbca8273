/*
 * Stands in for the updater's presenter. askToInstall records the offered version and returns the
 * preset choice, either at once or, when block is set, only after cancel() comes from another
 * thread. The updater thread and the test share all the fields, so the test reads them under mutex
 * or through questions(). changed is notified on each question and on cancel, so a test can wait
 * for either.
 */
#pragma once

#include "platform/updater/Presenter.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Records the updater's questions and answers them with `choice`.
class FakePresenter : public platform::updater::IPresenter {
public:
    std::mutex mutex;
    std::condition_variable changed;
    platform::updater::UpdateChoice choice = platform::updater::UpdateChoice::later;
    bool block = false;  // answer only once cancelled
    bool cancelled = false;
    std::vector<std::string> asked;  // versions
    std::vector<std::string> failures;

    platform::updater::UpdateChoice askToInstall(const platform::updater::AppcastItem& update,
                                                 const std::string&) override {
        std::unique_lock lock(mutex);
        asked.push_back(update.version);
        // Wakes a test waiting for the question before this call may block.
        changed.notify_all();
        // Returns at once when cancel() came first, because the predicate is checked before
        // waiting.
        if (block) changed.wait(lock, [&] { return cancelled; });
        return choice;
    }
    void showFailure(const std::string& message) override {
        std::lock_guard lock(mutex);
        failures.push_back(message);
    }
    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    std::size_t questions() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
};

}  // namespace testing_support
