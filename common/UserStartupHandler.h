#pragma once

#include "common/AutostartEntry.h"
#include "common/IStartupHandler.h"
#include "utils/registry/RegKey.h"

#include <string>
#include <vector>

namespace common {

// Start at login through the user's Run key, mirrored to the desktop session's autostart entry.
class UserStartupHandler : public IStartupHandler {
public:
    UserStartupHandler(const std::wstring& valueName, const std::wstring& programPath,
                       const std::vector<std::wstring>& arguments);

    bool isEnabled() override;
    bool setEnabled(bool enabled) override;
    bool toggle() override;

    void checkRegisteredPath();

private:
    utils::registry::RegKey key_;
    std::wstring command_;
    AutostartEntry autostart_;
};

}  // namespace common
