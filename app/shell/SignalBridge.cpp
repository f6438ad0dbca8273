/*
 * Turns SIGTERM and SIGINT into callbacks on the default GLib main context. Each signal gets a
 * source whose callback forwards to onSignal, which runs the quit handler for the first signal
 * only. dispatchPending lets code that is not running the main loop run just those high-priority
 * sources. The destructor removes the sources.
 */
#include "app/shell/SignalBridge.h"

#include "platform/log/Log.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <exception>
#include <vector>

namespace app {
namespace {

constexpr gint kPriority = G_PRIORITY_HIGH;

}  // namespace

struct SignalBridge::Source {
    SignalBridge* owner;
    int signal;
    guint id = 0;
};

SignalBridge::SignalBridge(QuitHandler onQuit) : onQuit_(std::move(onQuit)) {
    for (const int signal : {SIGTERM, SIGINT}) {
        // The destroy notify frees each Source when its GLib source is removed, so sources_ only
        // borrows the pointers to reach their ids.
        auto* source = new Source{this, signal};
        source->id = g_unix_signal_add_full(
            kPriority, signal,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Source*>(data);
                self->owner->onSignal(self->signal);
                return G_SOURCE_CONTINUE;
            },
            source, [](gpointer data) { delete static_cast<Source*>(data); });
        sources_.push_back(source);
    }
}

void SignalBridge::dispatchPending() {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return;
    gint highest = 0;
    const bool ready = g_main_context_prepare(context, &highest);
    std::vector<GPollFD> fds(8);
    gint timeout = 0;
    gint count = 0;
    // query returns how many descriptors the context has; when the array is too small it is grown
    // and queried again.
    while ((count = g_main_context_query(context, kPriority, &timeout, fds.data(),
                                         static_cast<gint>(fds.size()))) > static_cast<gint>(fds.size()))
        fds.resize(static_cast<std::size_t>(count));
    g_poll(fds.data(), static_cast<guint>(count), 0);
    // The check takes lower priorities too when nothing of the signals' is ready: then nothing runs.
    if (g_main_context_check(context, kPriority, fds.data(), count) && ready && highest <= kPriority)
        g_main_context_dispatch(context);
    g_main_context_release(context);
}

SignalBridge::~SignalBridge() {
    for (Source* source : sources_) g_source_remove(source->id);
}

void SignalBridge::onSignal(int signal) {
    // quitRequested_ is never cleared, so a second signal is only logged and never reruns the
    // handler.
    if (quitRequested_) {
        LOG_WARNING << "Signal " << signal << " while quitting: ignored";
        return;
    }
    quitRequested_ = true;
    LOG_WARNING << "Signal " << signal << ": quitting";
    if (!onQuit_) return;
    try {
        onQuit_(signal);
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to quit on signal " << signal << ": " << e.what();
    }
}

}  // namespace app
