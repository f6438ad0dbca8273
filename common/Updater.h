/*
 * An interface whose one job is to run an update check on request.
 */
#pragma once

namespace common {

class Updater {
public:
    virtual ~Updater() = default;
    virtual void checkForUpdates() = 0;
};

}  // namespace common
