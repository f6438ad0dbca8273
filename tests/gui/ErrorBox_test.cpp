#include "common/ErrorBoxViewController.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "tests/gui/GuiTest.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

using namespace platform::ui;

namespace {

// An error box that, once it is shown and active, runs `script` in its page (innerText of the
// message as the answer) and then `next`.
class ScriptedErrorBox : public common::ErrorBoxViewController {
public:
    ScriptedErrorBox(bool closeOnDeactivation, std::string script, std::function<void(ScriptedErrorBox&)> next = {})
        : ErrorBoxViewController(common::FormatLaunchErrorMessage(L"Orbelin"), "https://support.example.com/contact",
                                 closeOnDeactivation),
          script_(std::move(script)),
          next_(std::move(next)) {}

    bool isShown() const { return window() && window()->isVisible(); }
    GtkWindow* gtkWindow() const { return window()->gtkWindow(); }
    void evaluate(const std::string& script) {
        webkit_web_view_evaluate_javascript(webView(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    std::vector<std::string> opened;
    bool visibleWhenOpened = false;
    std::string shownText;
    std::vector<WPARAM> activations;

protected:
    void ProcessWindowMessage(const Message& msg) override {
        if (msg.message == WM_ACTIVATE) {
            activations.push_back(msg.wParam);
            if (msg.wParam == WA_ACTIVE && !started_) {
                started_ = true;
                webkit_web_view_evaluate_javascript(webView(), script_.c_str(), -1, nullptr, nullptr, nullptr,
                                                    &ScriptedErrorBox::onScriptDone, this);
            }
        }
        ErrorBoxViewController::ProcessWindowMessage(msg);
    }
    void openContactAddress(const std::string& url) override {
        opened.push_back(url);
        visibleWhenOpened = isShown();
    }

private:
    static void onScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<ScriptedErrorBox*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
            gchar* text = jsc_value_to_string(value);
            self->shownText = text ? text : "";
            g_free(text);
            g_object_unref(value);
        }
        if (self->next_) self->next_(*self);
    }

    std::string script_;
    std::function<void(ScriptedErrorBox&)> next_;
    bool started_ = false;
};

constexpr const char* kReadMessage = "document.getElementById('message').innerText";

// Clicks in the page after the reading is done; "Ok" may end the loop, so nothing waits for it.
void click(ScriptedErrorBox& box, const char* ids) {
    std::string script = "['";
    script.append(ids).append("'].forEach(function (id) { document.getElementById(id).click(); })");
    box.evaluate(script);
}

using ErrorBoxGuiTest = gui_testing::GuiTest;

TEST_F(ErrorBoxGuiTest, ShowsTheMessageOpensTheSupportLinkAndOkEndsTheLoopWithOne) {
    ScriptedErrorBox box(true, kReadMessage, [](ScriptedErrorBox& self) { click(self, "link', 'ok"); });
    EXPECT_EQ(box.getIdOfName(L"getErrorMessage"), 100003);
    EXPECT_EQ(box.getIdOfName(L"openContactUsUrl"), 100004);
    EXPECT_EQ(box.run(), 1u);

    EXPECT_NE(box.shownText.find("An error has occurred while launching Orbelin. Please try again."), std::string::npos)
        << box.shownText;
    EXPECT_NE(box.shownText.find("\nIf the problem persists try reinstalling the application or contact support here."),
              std::string::npos)
        << box.shownText;
    EXPECT_EQ(box.opened, std::vector<std::string>{"https://support.example.com/contact"});
    EXPECT_TRUE(box.visibleWhenOpened);  // the link leaves the box open
    EXPECT_EQ(box.activations.back(), WA_INACTIVE);
}

TEST_F(ErrorBoxGuiTest, AnotherWindowTakingTheFocusEndsTheLoopWithOne) {
    Window other;
    ScriptedErrorBox box(true, kReadMessage, [&](ScriptedErrorBox&) {
        other.setBounds(20, 20, 100, 100);
        other.present();
    });
    EXPECT_EQ(box.run(), 1u);
    EXPECT_NE(box.shownText.find("Orbelin"), std::string::npos);
    EXPECT_TRUE(box.opened.empty());
}

TEST_F(ErrorBoxGuiTest, WithoutCloseOnDeactivationOkOnlyHides) {
    bool hiddenBeforeClose = false;
    ScriptedErrorBox box(false, "document.getElementById('ok').click(); 'clicked'", [&](ScriptedErrorBox& self) {
        // The page's "close" already ran; the loop must still be going.
        hiddenBeforeClose = !self.isShown();
        MessageQueue::main().post(self.windowId(), WM_CLOSE, 7);
    });
    EXPECT_EQ(box.run(), 7u);
    EXPECT_TRUE(hiddenBeforeClose);
}

TEST_F(ErrorBoxGuiTest, At120DpiTheBoxIsScaledByOneAndAQuarter) {
    GdkScreen* screen = gdk_screen_get_default();
    const double previous = gdk_screen_get_resolution(screen);
    gdk_screen_set_resolution(screen, 120);
    int size[2] = {0, 0};
    std::string transform;
    ScriptedErrorBox box(false, "document.body.style.transform", [&](ScriptedErrorBox& self) {
        gtk_window_get_size(self.gtkWindow(), &size[0], &size[1]);
        MessageQueue::main().post(self.windowId(), WM_CLOSE, 0);
    });
    gdk_screen_set_resolution(screen, previous);
    EXPECT_FLOAT_EQ(box.scale(), 1.25f);
    EXPECT_EQ(box.run(), 0u);
    EXPECT_EQ(size[0], 602);
    EXPECT_EQ(size[1], 452);
    EXPECT_EQ(box.shownText, "scale(1.25, 1.25)");
}

TEST(ErrorBoxMessageTest, LaunchErrorMessageTextAndProductNameAsText) {
    EXPECT_EQ(common::FormatLaunchErrorMessage(L"Orbelin"),
              L"\n            An error has occurred while launching Orbelin. Please try again. <br><br>"
              L"\n            If the problem persists try reinstalling the application or contact support "
              L"<button id=\"link\">here</button>.\n        ");
    EXPECT_NE(common::FormatLaunchErrorMessage(L"<b>&").find(L"launching &lt;b&gt;&amp;."), std::wstring::npos);
}

}  // namespace
