/*
 * Drives the onboarding page window. The constructor binds the page's end-of-tour call, and window
 * creation sets the icon and title and turns the window manager's close into a posted close.
 * Activation messages either raise the window or, when closing on deactivation is asked for, post
 * a close carrying the focus-loss value. Every way out of the window is a WM_CLOSE posted to the
 * main queue, and its third argument tells the loop which way was taken.
 */
#include "app/shell/OnboardingViewController.h"

#include "app/shell/ProgramIcon.h"

#include "common/IConfigurationProvider.h"
#include "platform/log/Log.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"

#include <gtk/gtk.h>

namespace app {

using namespace platform::ui;

namespace {

// The small icon size of a window title.
constexpr int kSmallIconSize = 16;

}  // namespace

OnboardingViewController::OnboardingViewController(std::shared_ptr<const common::IConfigurationProvider> provider,
                                                   bool closeOnDeactivation)
    : webview::WebViewController(L"onboarding.html"),
      provider_(std::move(provider)),
      closeOnDeactivation_(closeOnDeactivation) {
    // The page's "endOnboarding" call reaches onEndOnboarding, which posts the close that ends the
    // loop with 0.
    registerHandler(L"endOnboarding", &OnboardingViewController::onEndOnboarding);
}

OnboardingViewController::~OnboardingViewController() { provider_.reset(); }

void OnboardingViewController::ProcessWindowMessage(const Message& msg) {
    // Without closeOnDeactivation_, WM_ACTIVATE goes to the default procedure like any other
    // message.
    if (msg.message == WM_CREATE) OnCreate();
    else if (msg.message == WM_ACTIVATE && closeOnDeactivation_) OnActivate(msg);
    else defWindowProc(msg);
}

int OnboardingViewController::OnCreate() {
    webview::WebViewController::OnCreate();
    if (!window()) return 0;
    if (GdkPixbuf* icon = loadProgramIcon(kSmallIconSize)) {
        gtk_window_set_icon(window()->gtkWindow(), icon);
        g_object_unref(icon);
    }
    if (provider_) gtk_window_set_title(window()->gtkWindow(), provider_->getProductName().c_str());
    // The close button does not destroy the window here; the posted close carries
    // kClosedByWindowManager so the caller can tell this way out from the other two.
    window()->setCloseRequest(
        [id = windowId()] { MessageQueue::main().post(id, WM_CLOSE, kClosedByWindowManager); });
    return 0;
}

void OnboardingViewController::bringToFront(const std::string& activationToken) {
    if (window()) window()->present(activationToken);
}

void OnboardingViewController::OnActivate(const Message& msg) {
    // Only the low 16 bits carry the activation state; any state other than WA_INACTIVE raises the
    // window again.
    if ((msg.wParam & 0xFFFF) != WA_INACTIVE) {
        if (window()) window()->present();
    } else {
        MessageQueue::main().post(windowId(), WM_CLOSE, 1);
    }
}

void OnboardingViewController::onEndOnboarding(const webview::Arguments&, webview::Variant&) {
    MessageQueue::main().post(windowId(), WM_CLOSE, 0, 0);
}

}  // namespace app
