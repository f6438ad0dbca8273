#pragma once
// The window manager's answer to an iconify request of one window, read from what it sets on the
// window (ICCCM's WM_STATE, EWMH's _NET_WM_STATE) as their changes arrive: a window manager may
// advertise iconifying and ignore the request. Main thread only.

#include <functional>

typedef struct _GdkWindow GdkWindow;

namespace platform::ui {

class IconifyAnswer {
  public:
    // How long a window manager has to iconify the window before it counts as having refused.
    static constexpr unsigned kBoundMs = 2000;

    // Starts listening on `window` (realized, its request just made); `mappedAtRequest` says
    // whether the window was on the screen then. `answered` runs once, from the main loop:
    // true once the window manager has iconified it, false when the bound has passed without.
    // Nothing runs after destruction.
    IconifyAnswer(GdkWindow* window, bool mappedAtRequest, std::function<void(bool iconified)> answered,
                  unsigned boundMs = kBoundMs);
    ~IconifyAnswer();
    IconifyAnswer(const IconifyAnswer&) = delete;
    IconifyAnswer& operator=(const IconifyAnswer&) = delete;

    // Whether the window manager that runs now on the default screen has refused an iconify of
    // this program's (one that replaces it is asked again).
    static bool refused();

    // One X event of the window, as the toolkit's event filter hands it on.
    void take(const void* xevent);

  private:
    // Ends the wait with `iconified`; `answered_` is called last, and may destroy this.
    void finish(bool iconified);

    GdkWindow* window_;
    bool mapped_;
    std::function<void(bool)> answered_;
    unsigned timeout_ = 0;
    unsigned early_ = 0;
    bool filtering_ = false;
};

}  // namespace platform::ui
