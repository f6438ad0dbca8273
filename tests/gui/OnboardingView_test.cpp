#include "app/shell/OnboardingViewController.h"
#include "common/DefaultConfigAdapter.h"
#include "common/config/DefaultConfig.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "tests/gui/GuiTest.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

class NamedProduct : public common::DefaultConfigAdapter<config::DefaultConfig> {
public:
    std::string getProductName() const override { return "Orbelin Tour"; }
    std::string getApiKey() const override { return ""; }
    void applyDistributionMatch(const common::DistributionMatchResult&) override {}
    nlohmann::json serialize() const override { return nullptr; }
    void deserialize(const nlohmann::json&) override {}
    void loadPartners() override {}
};

// A click at a horizontal position in the page, then the text of the paragraph on show.
std::string clickAt(int x) {
    return "document.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: " + std::to_string(x) +
           ", clientY: 300})); document.querySelector('p.current').textContent + '|' + "
           "document.getElementById('next-text').textContent";
}

// The onboarding window, driven by scripts once it is shown and active: each script's answer
// is kept, then the next one runs; `done` runs after the last.
class ScriptedOnboarding : public app::OnboardingViewController {
public:
    ScriptedOnboarding(bool closeOnDeactivation, std::vector<std::string> scripts,
                       std::function<void(ScriptedOnboarding&)> done = {})
        : OnboardingViewController(std::make_shared<NamedProduct>(), closeOnDeactivation),
          scripts_(std::move(scripts)),
          done_(std::move(done)),
          alive_(std::make_shared<ScriptedOnboarding*>(this)) {}
    ~ScriptedOnboarding() override { *alive_ = nullptr; }

    bool isShown() const { return window() && window()->isVisible(); }
    GtkWindow* gtkWindow() const { return window()->gtkWindow(); }

    std::vector<std::string> answers;
    std::string title;
    bool hasIcon = false;

protected:
    void ProcessWindowMessage(const Message& msg) override {
        if (msg.message == WM_ACTIVATE && msg.wParam == WA_ACTIVE && !started_) {
            started_ = true;
            title = gtk_window_get_title(gtkWindow()) ? gtk_window_get_title(gtkWindow()) : "";
            hasIcon = gtk_window_get_icon(gtkWindow()) != nullptr;
            runNext();
        }
        OnboardingViewController::ProcessWindowMessage(msg);
    }

private:
    void runNext() {
        if (next_ >= scripts_.size()) {
            if (done_) done_(*this);
            return;
        }
        if (!webView()) return;
        const std::string& script = scripts_[next_++];
        // A script whose click ends the window answers after the loop, possibly after this object.
        webkit_web_view_evaluate_javascript(webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            &ScriptedOnboarding::onScriptDone,
                                            new std::shared_ptr<ScriptedOnboarding*>(alive_));
    }
    static void onScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<ScriptedOnboarding*>> alive(static_cast<std::shared_ptr<ScriptedOnboarding*>*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        ScriptedOnboarding* self = **alive;
        if (!value) return;
        gchar* text = jsc_value_to_string(value);
        if (self) self->answers.push_back(text ? text : "");
        g_free(text);
        g_object_unref(value);
        if (self) self->runNext();
    }

    std::vector<std::string> scripts_;
    std::function<void(ScriptedOnboarding&)> done_;
    std::shared_ptr<ScriptedOnboarding*> alive_;
    std::size_t next_ = 0;
    bool started_ = false;
};

constexpr const char* kScreen1 =
    "Win points and a weekly sweepstakes in exchange for a bit of your idle processing power|Next";
constexpr const char* kScreen2 = "Check our offers tab for additional ways to earn points|Play";

using OnboardingGuiTest = gui_testing::GuiTest;

TEST_F(OnboardingGuiTest, LeftHalfClicksDoNothingAndTheSecondRightClickEndsTheLoopWithZero) {
    // The last click ends the loop, so its answer may never come back.
    ScriptedOnboarding view(false, {clickAt(100), clickAt(220), clickAt(221), clickAt(10), clickAt(400)});
    EXPECT_EQ(view.getIdOfName(L"endOnboarding"), 100003);
    EXPECT_EQ(view.run(), 0u);
    ASSERT_GE(view.answers.size(), 4u);
    EXPECT_EQ(view.answers[0], kScreen1);
    EXPECT_EQ(view.answers[1], kScreen1);  // exactly half way is still the left half
    EXPECT_EQ(view.answers[2], kScreen2);
    EXPECT_EQ(view.answers[3], kScreen2);
    EXPECT_EQ(view.title, "Orbelin Tour");
    EXPECT_TRUE(view.hasIcon);
}

TEST_F(OnboardingGuiTest, WithCloseOnDeactivationAnotherWindowEndsTheLoopWithOne) {
    Window other;
    ScriptedOnboarding view(true, {clickAt(400)}, [&](ScriptedOnboarding&) {
        other.setBounds(20, 20, 100, 100);
        other.present();
    });
    EXPECT_EQ(view.run(), 1u);
    ASSERT_EQ(view.answers.size(), 1u);
    EXPECT_EQ(view.answers[0], kScreen2);
}

TEST_F(OnboardingGuiTest, WithoutCloseOnDeactivationTheWindowStaysOpenBehindAnother) {
    Window other;
    bool shownAfterFocusLoss = false;
    ScriptedOnboarding view(false, {}, [&](ScriptedOnboarding& self) {
        other.setBounds(20, 20, 100, 100);
        other.present();
        waitFor([&] { return other.isActive(); }, 2000);
        waitFor([] { return false; }, 200);
        shownAfterFocusLoss = self.isShown();
        MessageQueue::main().post(self.windowId(), WM_CLOSE, 7);
    });
    EXPECT_EQ(view.run(), 7u);
    EXPECT_TRUE(shownAfterFocusLoss);
}

}  // namespace
