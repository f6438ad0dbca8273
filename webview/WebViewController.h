#pragma once
// The base of every page window: a popup window showing one page of the program's resources in a
// web view, the script bridge that answers the page's calls on `external`, calls into the page,
// and the window's modal loop. Built, run once and destroyed on the main thread.

#include "platform/ui/Messages.h"
#include "webview/EventSink.h"
#include "webview/Variant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace platform::ui {
class Window;
}

namespace webview {

class WebViewController : public EventSink {
public:
    using HandlerFn = void (WebViewController::*)(const Arguments& args, Variant& result);

    struct Handler {
        std::int32_t dispid;
        HandlerFn handler;
    };

    explicit WebViewController(std::wstring page);
    ~WebViewController() override;
    WebViewController(const WebViewController&) = delete;
    WebViewController& operator=(const WebViewController&) = delete;

    // Creates the window, runs its modal loop and returns the wParam of the WM_CLOSE posted to
    // the window (or of the WM_QUIT) that ended it. Throws std::runtime_error when the window or
    // its page can't be created. The parent is the callers' own; a page window here is a top-level
    // window of its own.
    std::uint32_t run(platform::ui::WindowId parent = 0);

    // Calls a global function of the page with the arguments in the function's order; the vector
    // is reversed in place. Asynchronous: the result is always empty. A name that is not a plain
    // identifier, or a page without the function, drops the call.
    Variant callScript(const std::string& functionName, std::vector<Variant>& arguments);
    Variant callScript(const std::wstring& functionName, std::vector<Variant>& arguments);
    Variant callScript(const std::string& functionName, std::vector<Variant>&& arguments) {
        return callScript(functionName, arguments);
    }

    // A name keeps the handler and id of its first registration.
    void registerHandler(const std::wstring& name, HandlerFn handler);
    template <class T>
    void registerHandler(const std::wstring& name, void (T::*handler)(const Arguments&, Variant&)) {
        static_assert(std::is_base_of_v<WebViewController, T>);
        registerHandler(name, static_cast<HandlerFn>(handler));
    }

    std::optional<std::int32_t> getIdOfName(const std::wstring& name) const override;
    bool invokeHandler(std::int32_t dispid, const Arguments& args, Variant& result) override;

    // The window's id; 0 until run creates it and after it ends.
    platform::ui::WindowId windowId() const;
    float scale() const { return scale_; }
    const std::wstring& page() const { return page_; }
    std::size_t handlerCount() const { return handlers_.size(); }

    // The controller whose window receives Ctrl+C / Ctrl+V: the most recently constructed one
    // still alive, or none.
    static WebViewController* keyboardTarget();

protected:
    // Every message posted to the window. Subclasses that replace it call OnCreate for WM_CREATE
    // and defWindowProc for what they leave. WM_COMMAND 770 carries an owned clipboard copy:
    // take it with platform::ui::takeClipboardText, or leave it to defWindowProc, which frees it.
    virtual void ProcessWindowMessage(const platform::ui::Message& msg);
    void defWindowProc(const platform::ui::Message& msg);
    // The WM_CREATE work of every page window: the web view and its page.
    int OnCreate();
    // Whether "show" makes the window visible.
    virtual bool isInitiallyVisible() { return true; }

    platform::ui::Window* window() const { return window_.get(); }
    WebKitWebView* webView() const { return view_; }

    void onShow(const Arguments& args, Variant& result);
    void onClose(const Arguments& args, Variant& result);
    void onDragWindow(const Arguments& args, Variant& result);

private:
    // The web view of the page in the window, loading the page.
    void createView();
    void discardView();
    // The view's web process ended (killed, crashed, out of memory): the page is loaded again in
    // a new one, since a page may keep time that earns.
    void onWebProcessEnded(int reason);
    void replaceView();
    void destroyWindow();

    std::unique_ptr<platform::ui::Window> window_;
    WebKitWebView* view_ = nullptr;
    float scale_;
    std::wstring page_;
    std::map<std::wstring, Handler> handlers_;
    std::string programPath_;
    bool ran_ = false;
    unsigned replaceSource_ = 0;
    // Ends that came soon after the page was loaded again, which delay the next load.
    unsigned quickEnds_ = 0;
    std::int64_t replacedAt_ = 0;
    // The page loaded again shows in the window as it stands (hidden, shown or moved), once the
    // window was shown.
    bool showDone_ = false;
    bool keepWindowAtShow_ = false;
};

}  // namespace webview
