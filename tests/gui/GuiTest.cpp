#include "tests/gui/GuiTest.h"

#include "platform/ui/MessageQueue.h"
#include "webview/EngineSettings.h"

#include <gtk/gtk.h>

namespace gui_testing {

namespace {
bool displayReady = false;
}

void GuiTest::SetUpTestSuite() {
    // The windows are drawn as the program draws them.
    static const bool ready = (webview::prepareWebEngine(), gtk_init_check(nullptr, nullptr));
    displayReady = ready;
}

void GuiTest::SetUp() {
    if (!displayReady) GTEST_SKIP() << "no display";
    watchdog_ = g_timeout_add_seconds(20, [](gpointer) -> gboolean {
        ADD_FAILURE() << "watchdog: a modal loop did not end";
        platform::ui::MessageQueue::main().postQuit(kWatchdogCode);
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

void GuiTest::TearDown() {
    if (watchdog_) g_source_remove(watchdog_);
    waitFor([] { return false; }, 20);
    platform::ui::MessageQueue::main().drain();
}

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    const gint64 end = g_get_monotonic_time() + gint64{milliseconds} * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

}  // namespace gui_testing
