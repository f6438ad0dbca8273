#pragma once

#include "platform/updater/Appcast.h"

#include <string>

namespace platform::updater {

enum class UpdateChoice { install, skip, later };

// The user-facing side of the updater; called on the updater's worker thread.
class IPresenter {
public:
    virtual ~IPresenter() = default;
    // Asks whether to install; blocks until the user answers or cancel() is called (then later).
    virtual UpdateChoice askToInstall(const AppcastItem& update, const std::string& currentVersion) = 0;
    // Tells the user that an accepted update could not be installed; does not block.
    virtual void showFailure(const std::string& message) = 0;
    // Ends a pending question; may be called from any thread.
    virtual void cancel() = 0;
};

}  // namespace platform::updater
