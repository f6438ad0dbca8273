#pragma once

#include "platform/updater/Presenter.h"

#include <memory>
#include <mutex>

namespace platform::updater {

// GTK dialogs, built and shown on the main thread through its message queue.
class GtkPresenter : public IPresenter {
public:
    ~GtkPresenter() override;
    UpdateChoice askToInstall(const AppcastItem& update, const std::string& currentVersion) override;
    void showFailure(const std::string& message) override;
    void cancel() override;

    struct Question;

private:
    std::mutex mutex_;
    std::shared_ptr<Question> pending_;
};

}  // namespace platform::updater
