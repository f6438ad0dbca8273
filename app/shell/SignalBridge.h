#pragma once
// SIGTERM and SIGINT as a request to quit, taken on the main thread by whatever iterates the
// GLib main context (a modal loop) instead of ending the process at once.

#include <functional>
#include <vector>

namespace app {

class SignalBridge {
  public:
    // Main thread. Runs for the first of the signals only; later ones are logged and ignored, so
    // a shutdown under way is not started twice.
    using QuitHandler = std::function<void(int signal)>;

    explicit SignalBridge(QuitHandler onQuit);
    // Restores the signals' default action.
    ~SignalBridge();
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    bool quitRequested() const { return quitRequested_; }

    // Main thread, outside any loop: takes a signal that came while no loop ran. Only the main
    // context's sources of the signals' priority or above run, nothing that waits for a loop.
    static void dispatchPending();

  private:
    struct Source;

    void onSignal(int signal);

    QuitHandler onQuit_;
    bool quitRequested_ = false;
    std::vector<Source*> sources_;
};

}  // namespace app
