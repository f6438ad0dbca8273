/*
 * Checks GtkPresenter's question dialog, asked from a worker thread while the test thread runs the
 * GTK main context. Each test calls `askToInstall` on a `std::async` thread and uses `pumpUntil`
 * to run the main context until `findDialog` sees a visible message dialog among the toplevels. It
 * then answers the dialog, cancels it, or checks that nothing appeared. Without a display the
 * fixture skips every test.
 */
#include "platform/updater/GtkPresenter.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using platform::updater::AppcastItem;
using platform::updater::GtkPresenter;
using platform::updater::UpdateChoice;

// Returns the last visible message dialog among the toplevels, or null; `g_list_free` frees only
// the list nodes, not the windows.
GtkMessageDialog* findDialog() {
    GtkMessageDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_MESSAGE_DIALOG(w->data);
    }
    g_list_free(windows);
    return found;
}

// Runs the main context until the condition holds or five seconds pass.
template <typename Condition>
bool pumpUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // When no event is pending the loop sleeps 2 ms instead of spinning. The deadline is
        // checked before each iteration, so a condition that never holds returns false after about
        // five seconds.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class GtkPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }
    // The release notes hold tags and an ampersand so the test can see that they are shown as
    // plain text, not parsed as markup.
    AppcastItem update{"<b>Big</b> & new", "0.18.0", "0.18", "https://e.test/p.run", "sig", 1, "", ""};
};

TEST_F(GtkPresenterTest, AsksOnTheMainThreadAndReturnsTheAnswer) {
    struct Case {
        int response;
        UpdateChoice choice;
    };
    // Response 1 maps to skip and accept maps to install; cancel and closing the window both map
    // to later.
    const Case cases[] = {
        {GTK_RESPONSE_ACCEPT, UpdateChoice::install},
        {1, UpdateChoice::skip},
        {GTK_RESPONSE_CANCEL, UpdateChoice::later},
        {GTK_RESPONSE_DELETE_EVENT, UpdateChoice::later},
    };
    GtkPresenter presenter;
    for (const auto& c : cases) {
        auto answer = std::async(std::launch::async, [&] { return presenter.askToInstall(update, "0.17.0"); });
        GtkMessageDialog* dialog = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (dialog = findDialog()) != nullptr; }));
        gchar* secondary = nullptr;
        gboolean markup = TRUE;
        // Markup must be off and the raw tags and ampersand must appear in the text, which shows
        // the notes were not interpreted.
        g_object_get(dialog, "secondary-text", &secondary, "secondary-use-markup", &markup, nullptr);
        EXPECT_FALSE(markup);
        EXPECT_NE(std::string(secondary).find("Version 0.18 is available (you have 0.17.0)."), std::string::npos);
        EXPECT_NE(std::string(secondary).find("<b>Big</b> & new"), std::string::npos);
        g_free(secondary);
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        // The answer becomes ready only after the main context handles the response, so the test
        // keeps pumping while it waits.
        ASSERT_TRUE(pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), c.choice);
        EXPECT_TRUE(pumpUntil([] { return findDialog() == nullptr; }));
    }
}

TEST_F(GtkPresenterTest, CancelEndsTheQuestionAndClosesTheDialog) {
    GtkPresenter presenter;
    auto answer = std::async(std::launch::async, [&] { return presenter.askToInstall(update, "0.17.0"); });
    ASSERT_TRUE(pumpUntil([] { return findDialog() != nullptr; }));
    presenter.cancel();
    EXPECT_EQ(answer.get(), UpdateChoice::later);
    EXPECT_TRUE(pumpUntil([] { return findDialog() == nullptr; }));
}

TEST_F(GtkPresenterTest, ACancelBeforeTheMainLoopRunsShowsNothing) {
    GtkPresenter presenter;
    auto answer = std::async(std::launch::async, [&] { return presenter.askToInstall(update, "0.17.0"); });
    // Wait for the question to be queued, without running the main context.
    for (int i = 0; i < 500 && answer.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready; ++i) {
        presenter.cancel();
    }
    EXPECT_EQ(answer.get(), UpdateChoice::later);
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(findDialog(), nullptr);
}

}  // namespace
