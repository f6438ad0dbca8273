#pragma once
// The message queue of the main thread, joined to the GLib main context.
// `post` may be called from any thread; everything else runs on the main thread.
// Messages and queued functions are handled one at a time in the order they were posted, by
// whatever iterates the main context (a modal loop, or a nested GTK loop such as a dialog's).

#include "platform/ui/Messages.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;

namespace platform::ui {

class MessageQueue {
public:
    using Handler = std::function<void(const Message&)>;

    // The queue of the main thread (the default GLib main context).
    static MessageQueue& main();

    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Any thread. A message for a window that is gone when its turn comes is dropped
    // (its release function frees lParam). Returns false only for window 0.
    bool post(WindowId window, unsigned message, WPARAM wParam = 0, LPARAM lParam = 0,
              ReleaseFn release = nullptr);
    // Any thread. Ends the innermost running modal loop with `code`.
    void postQuit(WPARAM code);
    // Any thread. Runs `fn` on the main thread in its turn.
    void postFunction(std::function<void()> fn);

    // Main thread. Windows receive the messages posted to their id until removed.
    WindowId addWindow(Handler handler);
    void removeWindow(WindowId window);
    bool hasWindow(WindowId window) const;

    // Main thread. Iterates the main context until a WM_CLOSE posted to `window` is taken (it is
    // not dispatched) or a WM_QUIT arrives; returns the low 32 bits of that message's wParam.
    // WM_CLOSE posted to any other window is dispatched as usual.
    std::uint32_t runModalLoop(WindowId window);

    // Main thread. Handles what is queued now and returns (for tests and start-up work).
    void drain();

private:
    struct Quit {
        WPARAM code;
    };
    using Item = std::variant<Message, Quit, std::function<void()>>;
    struct Loop {
        WindowId window;
        bool done = false;
        std::uint32_t result = 0;
    };

    MessageQueue();
    ~MessageQueue();
    void push(Item item);
    bool pending() const;
    bool handleOne();
    static int onPrepare(GSource* source, int* timeout);
    static int onCheck(GSource* source);
    static int onDispatch(GSource* source, int (*)(void*), void*);

    GMainContext* context_;
    GSource* source_;
    mutable std::mutex mutex_;
    std::deque<Item> items_;
    std::map<WindowId, Handler> windows_;
    WindowId nextWindow_ = 1;
    std::vector<Loop*> loops_;
};

}  // namespace platform::ui
