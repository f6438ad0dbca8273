/*
 * Drives the error box page. The controller loads errorbox.html and answers two script calls: one
 * returns the message and one opens the contact address. Window creation starts the page. If the
 * box was built with closeOnDeactivation, losing activation posts WM_CLOSE with 1 to the main
 * queue. Every other message goes to the default procedure.
 */
#include "common/ErrorBoxViewController.h"

#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "utils/System.h"

#include <fmt/xchar.h>

namespace common {

using namespace platform::ui;

namespace {

// Replaces the four characters HTML treats as markup with entities, so "A&B <x>" shows as text;
// single quotes pass unchanged.
std::wstring escapeHtml(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'&': out += L"&amp;"; break;
            case L'"': out += L"&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

// The message is HTML, so only the product name is escaped; the line breaks and spaces are part of
// the markup text.
std::wstring FormatLaunchErrorMessage(const std::wstring& productName) {
    return fmt::format(
        L"\n            An error has occurred while launching {}. Please try again. <br><br>"
        L"\n            If the problem persists try reinstalling the application or contact support "
        L"<button id=\"link\">here</button>.\n        ",
        escapeHtml(productName));
}

ErrorBoxViewController::ErrorBoxViewController(std::wstring message, std::string contactUrl, bool closeOnDeactivation)
    : webview::WebViewController(L"errorbox.html"),
      message_(std::move(message)),
      contactUrl_(std::move(contactUrl)),
      closeOnDeactivation_(closeOnDeactivation) {
    registerHandler(L"getErrorMessage", &ErrorBoxViewController::onGetErrorMessage);
    registerHandler(L"openContactUsUrl", &ErrorBoxViewController::onOpenContactUsUrl);
}

ErrorBoxViewController::~ErrorBoxViewController() = default;

void ErrorBoxViewController::ProcessWindowMessage(const Message& msg) {
    // WM_ACTIVATE reaches the default procedure only when closeOnDeactivation is off, and
    // WM_CREATE never does.
    if (msg.message == WM_CREATE) OnCreate();
    else if (msg.message == WM_ACTIVATE && closeOnDeactivation_) OnActivate(msg);
    else defWindowProc(msg);
}

int ErrorBoxViewController::OnCreate() { return webview::WebViewController::OnCreate(); }

void ErrorBoxViewController::OnActivate(const Message& msg) {
    // The low word of wParam holds the activation state, so any active state, by click or
    // otherwise, brings the window forward.
    if ((msg.wParam & 0xFFFF) != WA_INACTIVE) {
        if (window()) window()->present();
    } else {
        // The close is posted rather than done here, so it runs in a later turn of the main queue
        // after this message returns.
        MessageQueue::main().post(windowId(), WM_CLOSE, 1);
    }
}

void ErrorBoxViewController::onGetErrorMessage(const webview::Arguments&, webview::Variant& result) {
    result = webview::Variant::text(message_);
}

void ErrorBoxViewController::onOpenContactUsUrl(const webview::Arguments&, webview::Variant&) {
    openContactAddress(contactUrl_);
}

// This is virtual so that a subclass can replace the browser launch.
void ErrorBoxViewController::openContactAddress(const std::string& url) { utils::openUrl(url); }

}  // namespace common
