/*
 * Checks that a termination or interrupt signal, even one sent from another thread, reaches the
 * callback exactly once, on the thread iterating GLib's default main context. It also checks that
 * signals after the first are dropped. Two helpers spin that context without blocking: one until a
 * condition holds or about two seconds pass, the other for a fixed time. The last test takes a
 * pending signal through dispatchPending alone and checks that an idle source queued on the same
 * context does not run.
 */
#include "app/shell/SignalBridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

namespace {

// Iterates the main context until done, at most about two seconds.
template <typename Done>
bool iterateUntil(Done done) {
    const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) {
        // FALSE keeps each iteration from blocking. When nothing was dispatched, a 1 ms sleep
        // avoids busy spinning until the deadline.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    // Checking again means a condition met just as the deadline passed still counts as success.
    return done();
}

void iterateFor(int milliseconds) {
    const gint64 end = g_get_monotonic_time() + gint64{milliseconds} * 1000;
    while (g_get_monotonic_time() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
}

TEST(SignalBridge, FirstSignalRequestsQuitOnTheMainThreadAndLaterOnesAreIgnored) {
    std::vector<int> received;
    std::thread::id thread;
    app::SignalBridge bridge([&](int signal) {
        received.push_back(signal);
        thread = std::this_thread::get_id();
    });
    EXPECT_FALSE(bridge.quitRequested());

    // From another thread, as a signal may land on any of the program's threads.
    std::thread([] { ::kill(::getpid(), SIGTERM); }).join();
    ASSERT_TRUE(iterateUntil([&] { return !received.empty(); }));
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_TRUE(bridge.quitRequested());

    ::raise(SIGINT);
    ::raise(SIGTERM);
    // Nothing new should arrive, so the loop runs for a fixed 100 ms and the list must still hold
    // only the first SIGTERM.
    iterateFor(100);
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
}

TEST(SignalBridge, InterruptAlsoRequestsQuit) {
    std::vector<int> received;
    app::SignalBridge bridge([&](int signal) { received.push_back(signal); });
    ::raise(SIGINT);
    ASSERT_TRUE(iterateUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<int>{SIGINT});
}

// Before any loop runs: the signal is taken, and work that waits for a loop stays waiting.
TEST(SignalBridge, PendingSignalIsTakenWithoutRunningOtherWork) {
    std::vector<int> received;
    app::SignalBridge bridge([&](int signal) { received.push_back(signal); });
    bool idleRan = false;
    const guint idle = g_idle_add(
        [](gpointer ran) -> gboolean {
            *static_cast<bool*>(ran) = true;
            return G_SOURCE_REMOVE;
        },
        &idleRan);
    ::raise(SIGTERM);
    const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (received.empty() && g_get_monotonic_time() < end) {
        // Only dispatchPending runs here, never a loop iteration, so the idle callback would run
        // only if dispatchPending iterated the whole context.
        app::SignalBridge::dispatchPending();
        if (received.empty()) g_usleep(1000);
    }
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
    EXPECT_FALSE(idleRan);
    // The idle source is removed so it cannot fire in a later test and write through a pointer to
    // this test's finished local.
    if (!idleRan) g_source_remove(idle);
}

}  // namespace
