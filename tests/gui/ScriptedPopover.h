#pragma once
// The popover window with its real page under the test display, scripted from its own messages:
// a hook after each message it handled, one when its page asked to be shown, and calls into the
// page. Shared by the window tests of the popover.

#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "tests/app/shell/PopoverFixture.h"
#include "tests/gui/Watchdog.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace popover_testing {

using namespace platform::ui;

using gui_testing::kWatchdogCode;

// The popover with a hook that runs after each message it handled.
class ScriptedPopover : public RecordingPopover {
  public:
    using RecordingPopover::RecordingPopover;
    std::function<void(ScriptedPopover&, const Message&)> after;
    // Runs once the page has loaded and asked to be shown.
    std::function<void(ScriptedPopover&)> pageShown;

    bool invokeHandler(std::int32_t dispid, const webview::Arguments& args,
                       webview::Variant& result) override {
        const bool handled = RecordingPopover::invokeHandler(dispid, args, result);
        if (pageShown && dispid == getIdOfName(L"show"))
            MessageQueue::main().postFunction([this, run = std::exchange(pageShown, {})] { run(*this); });
        return handled;
    }

    bool windowShown() const { return window() && window()->isVisible(); }
    Window* shell() const { return window(); }
    WebKitWebView* view() const { return webView(); }

    // Runs the script in the page; its answer as text lands in `answer`.
    void evaluate(const std::string& script, std::string& answer) {
        webkit_web_view_evaluate_javascript(
            webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer target) {
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                auto* text = static_cast<std::string*>(target);
                if (!value) {
                    *text = "<error>";
                    return;
                }
                gchar* chars = jsc_value_to_string(value);
                *text = chars ? chars : "";
                g_free(chars);
                g_object_unref(value);
            },
            &answer);
    }

  protected:
    void ProcessWindowMessage(const Message& msg) override {
        RecordingPopover::ProcessWindowMessage(msg);
        if (after) after(*this, msg);
    }
};

class PopoverWindowTest : public PopoverTest {
  protected:
    void SetUp() override {
        PopoverTest::SetUp();
        if (IsSkipped()) return;
        watchdog_ = std::make_unique<gui_testing::Watchdog>("the popover's loop did not end");
    }
    void TearDown() override {
        watchdog_.reset();
        view.reset();
        MessageQueue::main().drain();
        PopoverTest::TearDown();
    }

    ScriptedPopover& makeScripted(int autorun) {
        view.reset();
        view = makePopover<ScriptedPopover>(autorun);
        return *view;
    }
    static void quit(ScriptedPopover& popover) {
        MessageQueue::main().post(popover.windowId(), WM_COMMAND, app::ID_QUIT);
    }

    std::vector<std::string> balloons() const {
        std::vector<std::string> texts;
        for (const auto& call : tray->calls)
            if (call.data.flags & platform::tray::NIF_INFO) texts.push_back(call.data.info);
        return texts;
    }

    std::unique_ptr<ScriptedPopover> view;
    std::unique_ptr<gui_testing::Watchdog> watchdog_;
};

}  // namespace popover_testing
