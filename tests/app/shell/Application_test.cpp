#include "app/shell/Application.h"

#include "app/core/ConfigurationProvider.h"
#include "platform/ui/MessageQueue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::ui::Message;
using platform::ui::MessageQueue;

constexpr platform::ui::WPARAM kWatchdogCode = 99;

// A quit asked for before the popover exists ends whatever loop runs then (the onboarding, the
// error box) instead of waiting for a window that never comes.
TEST(ApplicationQuit, BeforeThePopoverEndsTheRunningLoop) {
    auto& queue = MessageQueue::main();
    int messages = 0;
    const auto window = queue.addWindow([&](const Message&) { ++messages; });
    app::Application application(std::make_shared<app::ConfigurationProvider>(), L"--autorun");
    const guint watchdog = g_timeout_add(
        5000,
        [](gpointer) -> gboolean {
            MessageQueue::main().postQuit(kWatchdogCode);
            return G_SOURCE_CONTINUE;
        },
        nullptr);

    queue.postFunction([&] {
        application.requestQuit();
        application.requestQuit();
    });
    EXPECT_EQ(queue.runModalLoop(window), 0u);
    EXPECT_TRUE(application.isQuitRequested());
    queue.drain();
    EXPECT_EQ(messages, 0);

    g_source_remove(watchdog);
    queue.removeWindow(window);
}

}  // namespace
