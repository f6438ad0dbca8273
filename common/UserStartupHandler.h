#pragma once

#include "common/AutostartEntry.h"
#include "common/IStartupHandler.h"
#include "utils/registry/RegKey.h"

#include <string>
#include <vector>

namespace common {

// Start at login. The desktop session starts the program from its autostart entry, so that file
// is the state, read at every check; the user's Run key value follows it (written, repaired or
// removed to match), its absence being the normal "off" state.
class UserStartupHandler : public IStartupHandler {
  public:
    UserStartupHandler(const std::wstring& valueName, const std::wstring& programPath,
                       const std::vector<std::wstring>& arguments);

    bool isEnabled() override;
    bool setEnabled(bool enabled) override;
    bool toggle() override;

    void checkRegisteredPath();

  private:
    // Brings the Run key value in line with the autostart entry.
    void follow(bool enabled);

    std::wstring valueName_;
    utils::registry::RegKey key_;
    std::wstring command_;
    AutostartEntry autostart_;
};

}  // namespace common
