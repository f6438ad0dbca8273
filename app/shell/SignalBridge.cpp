#include "app/shell/SignalBridge.h"

#include "platform/log/Log.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <exception>

namespace app {

struct SignalBridge::Source {
    SignalBridge* owner;
    int signal;
    guint id = 0;
};

SignalBridge::SignalBridge(QuitHandler onQuit) : onQuit_(std::move(onQuit)) {
    for (const int signal : {SIGTERM, SIGINT}) {
        auto* source = new Source{this, signal};
        source->id = g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Source*>(data);
                self->owner->onSignal(self->signal);
                return G_SOURCE_CONTINUE;
            },
            source, [](gpointer data) { delete static_cast<Source*>(data); });
        sources_.push_back(source);
    }
}

SignalBridge::~SignalBridge() {
    for (Source* source : sources_) g_source_remove(source->id);
}

void SignalBridge::onSignal(int signal) {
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
