/*
 * Bridges a thread-safe deque into the default GLib main context through a custom GSource. post,
 * postQuit and postFunction push under the mutex and wake the context. prepare and check report
 * whether items are pending, and each dispatch handles one item. Quit and WM_CLOSE for the
 * innermost window end the runModalLoop frame at the back of loops_; other messages go to the
 * handler registered under their window id.
 */
#include "platform/ui/MessageQueue.h"

#include "platform/log/Log.h"

#include <glib.h>

#include <exception>

namespace platform::ui {

namespace {

// GSource must come first so that the GSource* and QueueSource* casts refer to the same memory;
// g_source_new allocates sizeof(QueueSource).
struct QueueSource {
    GSource base;
    MessageQueue* queue;
};

GSourceFuncs sourceFuncs;

}  // namespace

MessageQueue& MessageQueue::main() {
    // Never destroyed: threads may still post while static objects go away.
    static MessageQueue* queue = new MessageQueue();
    return *queue;
}

MessageQueue::MessageQueue() : context_(g_main_context_default()) {
    sourceFuncs.prepare = &MessageQueue::onPrepare;
    sourceFuncs.check = &MessageQueue::onCheck;
    sourceFuncs.dispatch = &MessageQueue::onDispatch;
    source_ = g_source_new(&sourceFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->queue = this;
    // A handler may run a nested modal loop, which must go on taking messages.
    g_source_set_can_recurse(source_, TRUE);
    g_source_set_name(source_, "platform::ui::MessageQueue");
    g_source_attach(source_, context_);
}

MessageQueue::~MessageQueue() {
    g_source_destroy(source_);
    g_source_unref(source_);
}

// A timeout of -1 means no timeout is set, and the wakeup in push ends the poll instead.
int MessageQueue::onPrepare(GSource* source, int* timeout) {
    *timeout = -1;
    return reinterpret_cast<QueueSource*>(source)->queue->pending();
}

int MessageQueue::onCheck(GSource* source) { return reinterpret_cast<QueueSource*>(source)->queue->pending(); }

// Handling one item per dispatch lets other sources run between messages; CONTINUE keeps the
// source attached.
int MessageQueue::onDispatch(GSource* source, int (*)(void*), void*) {
    reinterpret_cast<QueueSource*>(source)->queue->handleOne();
    return G_SOURCE_CONTINUE;
}

bool MessageQueue::pending() const {
    std::lock_guard lock(mutex_);
    return !items_.empty();
}

void MessageQueue::push(Item item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    // The wakeup comes after unlocking; it rouses a main loop sleeping in poll when another thread
    // posts.
    g_main_context_wakeup(context_);
}

bool MessageQueue::post(WindowId window, unsigned message, WPARAM wParam, LPARAM lParam, ReleaseFn release) {
    if (window == 0) {
        // The release runs at once, so lParam is freed even though nothing is queued.
        if (release) release(lParam);
        return false;
    }
    push(Message{window, message, wParam, lParam, release});
    return true;
}

void MessageQueue::postQuit(WPARAM code) { push(Quit{code}); }

void MessageQueue::postFunction(std::function<void()> fn) {
    if (fn) push(std::move(fn));
}

WindowId MessageQueue::addWindow(Handler handler) {
    // Ids start at 1 and only grow, so a removed window's id never names a new one.
    const WindowId id = nextWindow_++;
    windows_.emplace(id, std::move(handler));
    return id;
}

void MessageQueue::removeWindow(WindowId window) { windows_.erase(window); }

bool MessageQueue::hasWindow(WindowId window) const { return windows_.count(window) != 0; }

bool MessageQueue::handleOne() {
    Item item;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
    }
    Loop* innermost = loops_.empty() ? nullptr : loops_.back();
    if (auto* quit = std::get_if<Quit>(&item)) {
        // A Quit with no modal loop running is dropped.
        if (innermost) {
            innermost->done = true;
            innermost->result = static_cast<std::uint32_t>(quit->code);
        }
        return true;
    }
    if (auto* fn = std::get_if<std::function<void()>>(&item)) {
        try {
            (*fn)();
        } catch (const std::exception& e) {
            LOG_ERROR << "Failed to run a queued function: " << e.what();
        }
        return true;
    }
    const Message& msg = std::get<Message>(item);
    // The done check means a second WM_CLOSE, once the loop is already ending, is dispatched
    // normally.
    if (innermost && !innermost->done && msg.message == WM_CLOSE && msg.window == innermost->window) {
        innermost->done = true;
        innermost->result = static_cast<std::uint32_t>(msg.wParam);
        return true;
    }
    auto it = windows_.find(msg.window);
    // The window is gone, so the release function frees what lParam owns.
    if (it == windows_.end()) {
        if (msg.release) msg.release(msg.lParam);
        return true;
    }
    // The handler may remove its own window while it runs.
    Handler handler = it->second;
    // Exceptions are logged and then swallowed, so one failing handler does not stop the loop.
    try {
        handler(msg);
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to handle message " << msg.message << ": " << e.what();
    }
    return true;
}

std::uint32_t MessageQueue::runModalLoop(WindowId window) {
    // The Loop lives on the stack; loops_ holds its pointer only while this frame runs.
    Loop loop{window};
    loops_.push_back(&loop);
    while (!loop.done) g_main_context_iteration(context_, TRUE);
    loops_.pop_back();
    return loop.result;
}

void MessageQueue::drain() {
    while (handleOne()) {
    }
}

}  // namespace platform::ui
