#pragma once
// A tray host that records what it is asked, for tests (a bare X server has no tray).

#include "platform/tray/TrayHost.h"

#include <vector>

namespace platform::tray {

class RecordingTrayHost : public ITrayHost {
  public:
    struct Call {
        NotifyAction action;
        NotifyIconData data;
    };

    bool notify(NotifyAction action, const NotifyIconData& data) override {
        calls.push_back(Call{action, data});
        return answer;
    }
    bool hasTray() const override { return trayShown; }

    std::vector<Call> calls;
    bool answer = true;
    bool trayShown = true;
};

}  // namespace platform::tray
