#include "tests/gui/GuiTest.h"

#include "platform/ui/MessageQueue.h"
#include "webview/EngineSettings.h"

#include <gtk/gtk.h>

#include <iostream>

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
    watchdog_ = std::make_unique<Watchdog>("a modal loop did not end");
}

void GuiTest::TearDown() {
    watchdog_.reset();
    // What the windows still have queued is handled before the next case.
    for (testing_support::Deadline settled(std::chrono::milliseconds(20)); !settled.passed();)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    platform::ui::MessageQueue::main().drain();
}

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    testing_support::Deadline deadline{std::chrono::milliseconds(milliseconds)};
    while (!done()) {
        if (deadline.passed()) {
            std::cout << "waitFor: " << deadline.account() << std::endl;
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

}  // namespace gui_testing
