#include "app/shell/OnboardingViewController.h"

#include "common/IConfigurationProvider.h"
#include "platform/log/Log.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "resources/Resources.h"

#include <gtk/gtk.h>

namespace app {

using namespace platform::ui;

namespace {

// The program icon at the small icon size (16 x 16), from the compiled-in artwork.
constexpr const char* kIconResource = "UI_IMG/icon.png";
constexpr int kSmallIconSize = 16;

GdkPixbuf* loadSmallIcon() {
    const resources::Resource* icon = resources::findResource(kIconResource);
    if (!icon) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, kSmallIconSize, kSmallIconSize);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, icon->data, icon->size, &error) && gdk_pixbuf_loader_close(loader, &error)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        LOG_WARNING << "Failed to load the window icon: " << (error ? error->message : "unknown error");
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_clear_error(&error);
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

OnboardingViewController::OnboardingViewController(std::shared_ptr<const common::IConfigurationProvider> provider,
                                                   bool closeOnDeactivation)
    : webview::WebViewController(L"onboarding.html"),
      provider_(std::move(provider)),
      closeOnDeactivation_(closeOnDeactivation) {
    registerHandler(L"endOnboarding", &OnboardingViewController::onEndOnboarding);
}

OnboardingViewController::~OnboardingViewController() { provider_.reset(); }

void OnboardingViewController::ProcessWindowMessage(const Message& msg) {
    if (msg.message == WM_CREATE) OnCreate();
    else if (msg.message == WM_ACTIVATE && closeOnDeactivation_) OnActivate(msg);
    else defWindowProc(msg);
}

int OnboardingViewController::OnCreate() {
    webview::WebViewController::OnCreate();
    if (!window()) return 0;
    if (GdkPixbuf* icon = loadSmallIcon()) {
        gtk_window_set_icon(window()->gtkWindow(), icon);
        g_object_unref(icon);
    }
    if (provider_) gtk_window_set_title(window()->gtkWindow(), provider_->getProductName().c_str());
    return 0;
}

void OnboardingViewController::OnActivate(const Message& msg) {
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
