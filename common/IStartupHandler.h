#pragma once

namespace common {

// Start at login, as the popover and the tray menu switch it.
class IStartupHandler {
public:
    virtual ~IStartupHandler() = default;
    virtual bool isEnabled() = 0;
    virtual bool setEnabled(bool enabled) = 0;
    virtual bool toggle() = 0;
};

}  // namespace common
