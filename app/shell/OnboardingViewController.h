#pragma once
// The two-screen introduction "onboarding.html" in a 440 x 600 page window: shown once on the
// first run, and again from the popover's menu, where it closes as soon as it loses the focus.

#include "webview/WebViewController.h"

#include <cstdint>
#include <memory>
#include <string>

namespace common {
class IConfigurationProvider;
}

namespace app {

class OnboardingViewController : public webview::WebViewController {
public:
    // The loop's value when the window manager closed the window (Alt+F4, its close button).
    static constexpr std::uint32_t kClosedByWindowManager = 2;

    // `provider` names the product for the window title. With `closeOnDeactivation` the loop
    // ends with 1 when the window loses the focus; the page's end of the tour ends it with 0.
    OnboardingViewController(std::shared_ptr<const common::IConfigurationProvider> provider,
                             bool closeOnDeactivation);
    ~OnboardingViewController() override;

    // Brings the shown window to the front (a second start of the program asks for it).
    // `activationToken`: the asking start's, for a desktop that raises windows only with one.
    void bringToFront(const std::string& activationToken = {});

  protected:
    void ProcessWindowMessage(const platform::ui::Message& msg) override;

    void onEndOnboarding(const webview::Arguments& args, webview::Variant& result);

private:
    int OnCreate();
    void OnActivate(const platform::ui::Message& msg);

    std::shared_ptr<const common::IConfigurationProvider> provider_;
    bool closeOnDeactivation_;
};

}  // namespace app
