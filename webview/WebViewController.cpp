/*
 * Runs one page window. The constructor registers the show, close and dragWindow handlers and adds
 * the controller to the live list. run makes the window, delivers WM_CREATE synchronously so
 * OnCreate builds a web view in the shared web process and loads the page, then blocks in the
 * modal loop. Page calls reach handlers through getIdOfName and invokeHandler once attach has
 * routed the view to this sink, and callScript writes calls back into the page. When the web
 * process ends, a timer rebuilds the view after a delay that grows with repeated quick ends, and
 * destroyWindow cancels that timer, drops the view and frees the window.
 */
#include "webview/WebViewController.h"

#include "platform/log/Log.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "utils/Paths.h"
#include "utils/Text.h"
#include "webview/BrowserVersion.h"
#include "webview/PageScheme.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <stdexcept>

namespace webview {

using namespace platform::ui;

namespace {

// Ends of the web process within this time of the last load count as one more in a row.
constexpr std::int64_t kQuickEndMicroseconds = 30 * G_USEC_PER_SEC;
// Upper bound of the reload delay, one minute.
constexpr unsigned kMaxReloadDelayMs = 60000;

// Live controllers in the order of construction; the last is the keyboard target, so a destroyed
// controller is never named.
std::vector<WebViewController*>& liveControllers() {
    // Function-local static, so the list exists from its first use.
    static std::vector<WebViewController*> controllers;
    return controllers;
}

// Refuses new windows, leaves every other non-navigation decision to WebKit's default, and allows
// a navigation only to an address resourceNameOf recognizes as one of the program's pages; e.g. an
// https link is logged and ignored. The data is the controller's programPath_, which discardView
// disconnects by address.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer programPath) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && resourceNameOf(*static_cast<const std::string*>(programPath), uri)) return FALSE;
    LOG_WARNING << "Refused to leave the program's pages for " << (uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

// The scale is read once, here. Handlers get consecutive ids: show kFirstDispatchId, close +1,
// dragWindow +2, and later subclass registrations continue from there.
WebViewController::WebViewController(std::wstring page) : scale_(dpiScale()), page_(std::move(page)) {
    registerBrowserVersion();
    registerHandler(L"show", &WebViewController::onShow);
    registerHandler(L"close", &WebViewController::onClose);
    registerHandler(L"dragWindow", &WebViewController::onDragWindow);
    // Appended last, so the newest live controller becomes the keyboard target.
    liveControllers().push_back(this);
}

WebViewController::~WebViewController() {
    auto& live = liveControllers();
    // Removed before the window goes, so keyboardTarget never returns a controller that is being
    // destroyed.
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    destroyWindow();
}

WebViewController* WebViewController::keyboardTarget() {
    const auto& live = liveControllers();
    return live.empty() ? nullptr : live.back();
}

void WebViewController::registerHandler(const std::wstring& name, HandlerFn handler) {
    if (handlers_.count(name)) return;
    // Ids stay consecutive because handlers_ only grows on a new name and no handler is removed.
    const auto dispid = static_cast<std::int32_t>(kFirstDispatchId + handlers_.size());
    handlers_.emplace(name, Handler{dispid, handler});
}

std::optional<std::int32_t> WebViewController::getIdOfName(const std::wstring& name) const {
    const auto it = handlers_.find(name);
    if (it == handlers_.end()) return std::nullopt;
    return it->second.dispid;
}

bool WebViewController::invokeHandler(std::int32_t dispid, const Arguments& args, Variant& result) {
    // A linear search by id; an unknown id runs nothing and answers false.
    for (const auto& [name, entry] : handlers_) {
        if (entry.dispid == dispid) {
            (this->*entry.handler)(args, result);
            return true;
        }
    }
    return false;
}

WindowId WebViewController::windowId() const {
    return window_ ? window_->id() : 0;
}

std::uint32_t WebViewController::run(WindowId) {
    // A second run throws instead of creating another window.
    if (ran_) throw std::logic_error("A page window runs once");
    ran_ = true;
    window_ = std::make_unique<Window>();
    // Window messages go through the virtual ProcessWindowMessage, so subclasses see each one.
    window_->setHandler([this](const Message& msg) { ProcessWindowMessage(msg); });
    // Keyboard commands act on this window only while it is the newest live controller.
    window_->setKeyboardCommands([this] { return keyboardTarget() == this; });
    try {
        // Delivered at once, as creation would.
        ProcessWindowMessage(Message{window_->id(), WM_CREATE, 0, 0, nullptr});
    } catch (...) {
        // Any failure in OnCreate, such as a missing program path or view, frees the window before
        // the exception reaches the caller.
        destroyWindow();
        throw;
    }
    const std::uint32_t result = MessageQueue::main().runModalLoop(window_->id());
    destroyWindow();
    return result;
}

void WebViewController::destroyWindow() {
    // Cancels a pending reload, so its timer never calls back into a controller that is ending.
    if (replaceSource_) g_source_remove(replaceSource_);
    replaceSource_ = 0;
    discardView();
    window_.reset();
}

void WebViewController::ProcessWindowMessage(const Message& msg) {
    if (msg.message == WM_CREATE)
        OnCreate();
    else
        defWindowProc(msg);
}

void WebViewController::defWindowProc(const Message& msg) {
    // Once the window is gone, messages are dropped.
    if (window_) window_->defaultProc(msg);
}

int WebViewController::OnCreate() {
    // Also the path that the navigation check and attach compare addresses against.
    programPath_ = utils::GetModulePath().string();
    if (programPath_.empty()) throw std::runtime_error("Failed to find the program file for the page");
    createView();
    return 0;
}

void WebViewController::createView() {
    PageScheme& scheme = PageScheme::instance();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start in the top frame, so window.external exists before the page's own
    // scripts run.
    WebKitUserScript* script =
        webkit_user_script_new(bridgeScript(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // In the web process that is already running (one for every page window).
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", scheme.processView(),
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (!view) throw std::runtime_error("Failed to create the web view");
    view_ = view;
    applyPageSettings(view);

    // These handlers take &programPath_ as data so discardView can disconnect them together; the
    // termination handler takes this and is disconnected separately.
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &programPath_);
    // Returning TRUE suppresses the context menu.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     &programPath_);
    // Returning null refuses any window the page tries to open.
    g_signal_connect(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
        &programPath_);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                         static_cast<WebViewController*>(self)->onWebProcessEnded(reason);
                     }),
                     this);
    // The view accepts no drag and drop, so a dropped file or link cannot navigate it.
    gtk_drag_dest_unset(GTK_WIDGET(view));

    // Attached before the load starts, so the page's first bridge call already finds this sink.
    scheme.attach(view, this, programPath_);
    gtk_container_add(GTK_CONTAINER(window_->widget()), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, pageAddress(programPath_, utils::toUtf8(page_)).c_str());
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

void WebViewController::discardView() {
    if (!view_) return;
    // Detached first, so no bridge call reaches this controller while the view is taken down.
    PageScheme::instance().detach(view_);
    g_signal_handlers_disconnect_by_data(view_, &programPath_);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_view_stop_loading(view_);
    WebKitWebView* view = view_;
    view_ = nullptr;
    // Out of the window, which held the only reference.
    if (window_) gtk_widget_destroy(GTK_WIDGET(view));
}

void WebViewController::onWebProcessEnded(int reason) {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "the program ended it"
                                                                         : "it crashed or was killed";
    // A page that ends its process again and again is loaded at most about once a minute.
    const std::int64_t now = g_get_monotonic_time();
    // Counts ends within 30 s of the last reload; the first end, or one after a calm period,
    // resets the count to 0 and reloads at once.
    quickEnds_ = (replacedAt_ != 0 && now - replacedAt_ < kQuickEndMicroseconds) ? quickEnds_ + 1 : 0;
    // For example, quick ends 1, 2 and 3 wait 1000, 2000 and 4000 ms; the seventh would be 64000
    // ms and is capped at 60000, and the shift stops growing after that.
    const unsigned delayMs =
        quickEnds_ == 0 ? 0 : std::min(kMaxReloadDelayMs, 1000u << std::min(quickEnds_ - 1, 6u));
    LOG_WARNING << "The web process of " << utils::toUtf8(page_) << " ended (" << why
                << "); loading the page again in a new one in " << delayMs << " ms";
    // Only one reload is pending at a time; a new end restarts the wait.
    if (replaceSource_) g_source_remove(replaceSource_);
    replaceSource_ = g_timeout_add(
        delayMs,
        [](gpointer self) -> gboolean {
            auto* controller = static_cast<WebViewController*>(self);
            // Cleared before replaceView so destroyWindow never removes a source that is already
            // finishing.
            controller->replaceSource_ = 0;
            controller->replaceView();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebViewController::replaceView() {
    // After the window is gone, there is nothing to load into.
    if (!window_) return;
    discardView();
    // When show already ran, the reloaded page's next show only returns the scale and leaves the
    // window where it stands.
    keepWindowAtShow_ = showDone_;
    replacedAt_ = g_get_monotonic_time();
    try {
        createView();
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to load " << utils::toUtf8(page_) << " again: " << e.what();
    }
}

void WebViewController::onShow(const Arguments& args, Variant& result) {
    // Arguments are last first, so the page's show(width, height) gives width at index 1 and
    // height at index 0.
    const std::optional<std::int32_t> width = intArgument(args, 1);
    const std::optional<std::int32_t> height = intArgument(args, 0);
    if (!width || !height || !window_) return;
    if (keepWindowAtShow_) {
        keepWindowAtShow_ = false;
        result = Variant::r4(scale_);
        return;
    }
    // Page sizes are scaled to device pixels; e.g. 300x200 at scale 1.5 gives 450x300.
    const int w = static_cast<int>(static_cast<float>(*width) * scale_);
    const int h = static_cast<int>(static_cast<float>(*height) * scale_);
    const Rect screen = primaryMonitorRect().value_or(Rect{0, 0, 1024, 768});
    // The space that panels take at the top and bottom of the primary screen.
    const std::optional<Rect> workArea = primaryWorkArea();
    const int allowance = workArea ? (workArea->top - screen.top) + (screen.bottom - workArea->bottom)
                                   : static_cast<int>(48 * scale_);
    // Bottom-right corner, 10 px from the right edge and above the panels. E.g. on 1920x1080 with
    // a work area ending at 1040, the allowance is 40 and a 450x300 window goes to (1460, 740).
    window_->setBounds(screen.right - w - 10, screen.bottom - h - allowance, w, h);
    // A subclass that answers false is still sized and placed, but stays hidden.
    if (isInitiallyVisible())
        window_->present();
    else
        window_->hide();
    showDone_ = true;
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
    result = Variant::r4(scale_);
}

void WebViewController::onClose(const Arguments&, Variant&) {
    // Only hides the window; the modal loop keeps running.
    if (window_) window_->hide();
}

void WebViewController::onDragWindow(const Arguments&, Variant&) {
    // Posted to the window's own queue, so it is handled after this call returns.
    if (window_) MessageQueue::main().post(window_->id(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

Variant WebViewController::callScript(const std::wstring& functionName, std::vector<Variant>& arguments) {
    return callScript(utils::toUtf8(functionName), arguments);
}

Variant WebViewController::callScript(const std::string& functionName, std::vector<Variant>& arguments) {
    Variant result;
    if (!view_) return result;
    if (!isScriptIdentifier(functionName)) {
        LOG_WARNING << "Refused to call a page function named " << functionName;
        return result;
    }
    // Reversed, then read from the end, so the script gets the original order; e.g. {a, b} becomes
    // f(a,b), and the caller's vector is left as {b, a}.
    std::reverse(arguments.begin(), arguments.end());
    std::string call = functionName + "(";
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        if (it != arguments.rbegin()) call += ",";
        call += toScriptLiteral(*it);
    }
    call += ")";
    // The typeof guard means a page without the function raises no script error.
    const std::string script = "if (typeof " + functionName + " === 'function') { " + call + "; }";
    // No callback is given, so nothing comes back and the returned Variant stays empty.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    return result;
}

}  // namespace webview
