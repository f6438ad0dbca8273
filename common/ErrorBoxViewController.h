#pragma once
// The start-up error box: a small page window with an HTML message, a link to the support page
// and an "Ok" button.

#include "webview/WebViewController.h"

#include <string>

namespace common {

// The message shown when the program can't be launched; the product name is inserted as text.
std::wstring FormatLaunchErrorMessage(const std::wstring& productName);

class ErrorBoxViewController : public webview::WebViewController {
public:
    // With `closeOnDeactivation` the box ends its loop with 1 as soon as it loses the focus.
    ErrorBoxViewController(std::wstring message, std::string contactUrl, bool closeOnDeactivation);
    ~ErrorBoxViewController() override;

    const std::wstring& message() const { return message_; }
    const std::string& contactUrl() const { return contactUrl_; }

protected:
    void ProcessWindowMessage(const platform::ui::Message& msg) override;
    // Opens the support page (the default browser).
    virtual void openContactAddress(const std::string& url);

    void onGetErrorMessage(const webview::Arguments& args, webview::Variant& result);
    void onOpenContactUsUrl(const webview::Arguments& args, webview::Variant& result);

private:
    int OnCreate();
    void OnActivate(const platform::ui::Message& msg);

    std::wstring message_;
    std::string contactUrl_;
    bool closeOnDeactivation_;
};

}  // namespace common
