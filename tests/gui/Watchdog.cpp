#include "tests/gui/Watchdog.h"

#include "platform/ui/MessageQueue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <utility>

namespace gui_testing {

Watchdog::Watchdog(std::string what, std::chrono::milliseconds idle) : what_(std::move(what)), bound_(idle) {
    // Looked at every second, so the bound follows the machine while the loop runs.
    source_ = g_timeout_add_seconds(
        1,
        [](gpointer data) -> gboolean {
            auto& self = *static_cast<Watchdog*>(data);
            if (!self.bound_.passed()) return G_SOURCE_CONTINUE;
            ADD_FAILURE() << "watchdog: " << self.what_ << ": " << self.bound_.account();
            platform::ui::MessageQueue::main().postQuit(kWatchdogCode);
            return G_SOURCE_CONTINUE;
        },
        this);
}

Watchdog::~Watchdog() {
    if (source_) g_source_remove(source_);
}

}  // namespace gui_testing
