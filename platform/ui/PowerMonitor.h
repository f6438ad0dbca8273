#pragma once
// Suspend and resume of the machine, as WM_POWERBROADCAST posted to a window: logind's
// PrepareForSleep signal on the system bus (PBT_APMSUSPEND before sleep, PBT_APMRESUMEAUTOMATIC
// after). Without a bus nothing is posted. Main thread only.

#include "platform/ui/Messages.h"

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace platform::ui {

class PowerMonitor {
public:
    // Listens on the system bus.
    explicit PowerMonitor(WindowId target);
    // Listens on `connection` for the signal sent by `sender` (tests use a session bus).
    PowerMonitor(WindowId target, GDBusConnection* connection, const std::string& sender);
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    bool listening() const { return subscription_ != 0; }

private:
    void subscribe(const std::string& sender);

    WindowId target_;
    GDBusConnection* connection_ = nullptr;
    unsigned subscription_ = 0;
};

}  // namespace platform::ui
