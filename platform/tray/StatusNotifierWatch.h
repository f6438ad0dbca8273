#pragma once
// Follows the StatusNotifier host of the session bus while the program runs: the watcher's name
// coming and going, and the hosts it says registered or gone. A panel often starts after the
// programs of a login. Main thread only: the bus's answers and signals arrive in the main context.

#include <functional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;

namespace platform::tray {

class StatusNotifierWatch {
  public:
    // `present` is what the session had when the caller looked; `changed` runs with the new
    // answer each time it changes.
    StatusNotifierWatch(bool present, std::function<void(bool)> changed);
    ~StatusNotifierWatch();
    StatusNotifierWatch(const StatusNotifierWatch&) = delete;
    StatusNotifierWatch& operator=(const StatusNotifierWatch&) = delete;

    bool hostPresent() const { return present_; }
    // Whether a host is registered now, asked of the bus and waited for (at most a second).
    static bool presentNow();

  private:
    // Asks the watcher whether a host is registered; the answer comes back in the main context.
    void ask();
    void set(bool present);
    static void onAppeared(GDBusConnection*, const char*, const char*, void* self);
    static void onVanished(GDBusConnection*, const char*, void* self);
    static void onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                         GVariant*, void* self);

    std::function<void(bool)> changed_;
    bool present_;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    unsigned watch_ = 0;
    unsigned subscription_ = 0;
};

}  // namespace platform::tray
