/*
 * Exercises the shared MessageQueue::main(). Windows register a handler and get an id back, and
 * posts carry a message, wParam, lParam and an optional release function. runModalLoop(id)
 * dispatches messages and posted functions until that window's WM_CLOSE or a postQuit, and returns
 * the code. The fixture arms a repeating GLib timeout that posts a quit, so a hung loop still ends
 * with an unexpected code. TearDown removes the windows and drains what is left, so the next test
 * starts with an empty queue.
 */
#include "platform/ui/MessageQueue.h"

#include "tests/support/LogCapture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace platform::ui;

namespace {

// Exit code of the watchdog's quit, distinct from every code the tests expect.
constexpr std::uint32_t kWatchdog = 0xDEAD;

class MessageQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every loop here ends by itself; the watchdog only catches a hang.
        watchdog_ = g_timeout_add_seconds(10, [](gpointer) -> gboolean {
            MessageQueue::main().postQuit(kWatchdog);
            // Keeps firing every 10 s, so nested loops each get a quit of their own.
            return G_SOURCE_CONTINUE;
        }, nullptr);
    }
    void TearDown() override {
        // Removed so that it cannot post a quit into a later test.
        g_source_remove(watchdog_);
        // Windows go before the drain, so leftover messages for them are dropped and released, not
        // handled.
        for (WindowId id : windows_) queue.removeWindow(id);
        queue.drain();
    }
    WindowId addWindow(MessageQueue::Handler handler) {
        windows_.push_back(queue.addWindow(std::move(handler)));
        return windows_.back();
    }

    // The single process-wide queue that every test shares.
    MessageQueue& queue = MessageQueue::main();
    std::vector<WindowId> windows_;
    guint watchdog_ = 0;
};

// Four threads post 2000 messages each, 8000 in all, and tag each message with the thread in
// wParam and a running count in lParam.
TEST_F(MessageQueueTest, PostsFromManyThreadsArriveOnceEachInPerThreadOrder) {
    std::vector<Message> received;
    const WindowId own = addWindow([&](const Message& m) { received.push_back(m); });
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) queue.post(own, WM_COMMAND, static_cast<WPARAM>(t), i);
            // Each thread posts all its messages before the increment, so WM_CLOSE from the last
            // one follows all 8000.
            if (++finished == kThreads) queue.post(own, WM_CLOSE, 7);
        });
    }
    const std::uint32_t result = queue.runModalLoop(own);
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(result, 7u);
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads * kEach));
    // Starts at 0 for every thread; each thread's lParam must then run 0, 1, 2 … without gaps or
    // repeats.
    std::map<WPARAM, LPARAM> next;
    for (const Message& m : received) {
        EXPECT_EQ(m.message, WM_COMMAND);
        EXPECT_EQ(m.lParam, next[m.wParam]++);
    }
}

TEST_F(MessageQueueTest, OnlyCloseOfOwnWindowEndsTheLoopAndIsNotDispatched) {
    std::vector<unsigned> ownMessages;
    std::vector<unsigned> otherMessages;
    const WindowId own = addWindow([&](const Message& m) { ownMessages.push_back(m.message); });
    const WindowId other = addWindow([&](const Message& m) { otherMessages.push_back(m.message); });
    // Closing another window is dispatched to that window's handler and does not end this loop.
    queue.post(other, WM_CLOSE, 3);
    queue.post(own, WM_COMMAND, 40001);
    queue.post(own, WM_CLOSE, (WPARAM{1} << 32) | 5);  // only the low 32 bits are the result
    // Posted after the close, so it is still queued when the loop returns.
    queue.post(own, WM_COMMAND, 40002);

    EXPECT_EQ(queue.runModalLoop(own), 5u);
    EXPECT_EQ(otherMessages, std::vector<unsigned>{WM_CLOSE});
    EXPECT_EQ(ownMessages, std::vector<unsigned>{WM_COMMAND});
    // The drain hands the leftover 40002 to its handler.
    queue.drain();
    EXPECT_EQ(ownMessages, (std::vector<unsigned>{WM_COMMAND, WM_COMMAND}));
}

TEST_F(MessageQueueTest, QuitEndsTheInnermostLoopWithItsCode) {
    const WindowId outer = addWindow([](const Message&) {});
    std::uint32_t inner = 0;
    const WindowId innerWindow = addWindow([](const Message&) {});
    // A handler that runs a nested loop still sees messages posted meanwhile.
    const WindowId opener = addWindow([&](const Message&) {
        // Posted before the nested loop starts, so it ends the inner loop, not the outer one, with
        // 42.
        queue.postQuit(42);
        inner = queue.runModalLoop(innerWindow);
        // Posted after the inner loop returns, and it ends the outer loop with 9.
        queue.post(outer, WM_CLOSE, 9);
    });
    queue.post(opener, WM_COMMAND, 1);
    EXPECT_EQ(queue.runModalLoop(outer), 9u);
    EXPECT_EQ(inner, 42u);
}

TEST_F(MessageQueueTest, FunctionsRunInTurnWithMessages) {
    std::vector<int> order;
    const WindowId own = addWindow([&](const Message& m) { order.push_back(static_cast<int>(m.wParam)); });
    queue.post(own, WM_COMMAND, 1);
    queue.postFunction([&] { order.push_back(2); });
    // The thread is joined before the loop runs, so the three posts are queued as 1, 2, 3.
    std::thread([&] { queue.postFunction([&] { order.push_back(3); queue.post(own, WM_CLOSE, 0); }); }).join();
    EXPECT_EQ(queue.runModalLoop(own), 0u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MessageQueueTest, MessageForAWindowThatIsGoneIsDroppedAndReleased) {
    static int released = 0;
    released = 0;
    int handled = 0;
    // Added directly rather than through addWindow, so TearDown does not remove it a second time.
    const WindowId gone = queue.addWindow([&](const Message&) { ++handled; });
    queue.post(gone, WM_COMMAND, 770, 1234, [](LPARAM l) { released += static_cast<int>(l); });
    queue.removeWindow(gone);
    // A post to id 0 is refused, yet its release still runs: 1234 from the removed window plus 1
    // gives 1235.
    EXPECT_FALSE(queue.post(0, WM_COMMAND, 770, 1, [](LPARAM l) { released += static_cast<int>(l); }));
    queue.drain();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(released, 1235);
}

// Exceptions from a handler and from a posted function are both logged at error, and the loop
// still reaches WM_CLOSE with 4.
TEST_F(MessageQueueTest, FailingHandlerIsLoggedAndTheLoopGoesOn) {
    testing_support::LogCapture log;
    const WindowId own = addWindow([](const Message& m) {
        if (m.message == WM_COMMAND) throw std::runtime_error("boom");
    });
    queue.post(own, WM_COMMAND, 1);
    queue.postFunction([] { throw std::runtime_error("bang"); });
    queue.post(own, WM_CLOSE, 4);
    EXPECT_EQ(queue.runModalLoop(own), 4u);
    EXPECT_TRUE(log.contains(platform::log::Severity::error, "boom"));
    EXPECT_TRUE(log.contains(platform::log::Severity::error, "bang"));
}

}  // namespace
