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
    void setTrayChanged(std::function<void()> changed) override { trayChanged = std::move(changed); }

    // A tray that comes or goes, as the desktop's host tells it.
    void setTray(bool shown) {
        trayShown = shown;
        if (trayChanged) trayChanged();
    }

    std::vector<Call> calls;
    bool answer = true;
    bool trayShown = true;
    std::function<void()> trayChanged;
};

}  // namespace platform::tray
