#pragma once
// The popover: the program's main page "popover.html" in a 440 x 600 window above the
// notification area, hidden while it has no focus, with the tray icon and its menu. Its page
// handlers live in PopoverDashboardHandlers.cpp and PopoverAccountHandlers.cpp.

#include "app/shell/TrayMenu.h"
#include "webview/WebViewController.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace common {
class TolvaneNode;
class IStartupHandler;
class AppAnalyticsTracker;
class ActivityReporter;
class ChartDataProvider;
class TrayIcon;
}  // namespace common

namespace platform::tray {
class ITrayHost;
}
namespace platform::ui {
class PowerMonitor;
}

namespace app {

class ConfigurationProvider;
class Settings;
class SqliteRepository;
class BonusEngine;
class AppTelemetry;
class OffersEngine;

inline constexpr unsigned kTrayCallbackMessage = 2025;

// "<name> is idle" while the node is unavailable, else "... is paused" or "... is enabled".
std::wstring FormatTrayTip(const std::wstring& productName, bool available, bool stopped);

// The balloon's text for each place a hidden popover goes to.
std::string FormatHiddenBalloon(HiddenTo place);

// Whether the window that holds the focus has a title beginning with "Setup".
bool IsSetupWindowInForeground();
bool IsSetupTitle(const std::string& title);

class PopoverViewController : public webview::WebViewController {
  public:
    // `trayHost` replaces the desktop's tray host (tests hand in a recording one).
    PopoverViewController(std::shared_ptr<ConfigurationProvider> provider, std::shared_ptr<Settings> settings,
                          std::shared_ptr<SqliteRepository> repository,
                          std::shared_ptr<BonusEngine> bonusEngine, std::shared_ptr<common::TolvaneNode> node,
                          std::shared_ptr<common::IStartupHandler> startupHandler,
                          std::shared_ptr<common::AppAnalyticsTracker> analytics,
                          std::shared_ptr<AppTelemetry> telemetry,
                          std::shared_ptr<common::ActivityReporter> activityReporter,
                          OffersEngine* offersEngine, int autorun,
                          std::shared_ptr<platform::tray::ITrayHost> trayHost = nullptr);
    ~PopoverViewController() override;

    // Main thread only.
    void refreshTrayTip();
    // Another start of the program asks for the popover (ID_SHOW_DASHBOARD, posted), with that
    // start's activation token for a desktop that raises windows only with one.
    void requestShow(const std::string& activationToken);

    bool isVisible() const { return visible_; }
    // A focus loss waits to be told where the focus went (tests wait for its end).
    bool focusLossPending() const { return focusCheck_ != 0; }
    int chartScale() const { return chartScale_; }
    TrayMenu& trayMenu() { return trayMenu_; }
    common::TrayIcon* trayIcon() const { return trayIcon_.get(); }

  protected:
    void ProcessWindowMessage(const platform::ui::Message& msg) override;
    // Shown at the page's first "show" unless started hidden (and not asked for since).
    bool isInitiallyVisible() override { return visible_; }
    // The page's first "show" also puts a popover started hidden where hiding puts it.
    bool invokeHandler(std::int32_t dispid, const webview::Arguments& args,
                       webview::Variant& result) override;

    // Every call into the page and every address opened goes through these two.
    virtual void callPage(const std::string& function, std::vector<webview::Variant> arguments);
    virtual void openUrl(const std::string& url);

    // Dashboard, node, charts and the update notice.
    void onChartScaleChanged(const webview::Arguments& args, webview::Variant& result);
    void onIntervalElapsed(const webview::Arguments& args, webview::Variant& result);
    void onFetchEntriesSummary(const webview::Arguments& args, webview::Variant& result);
    void onFetchSweepstakesSummary(const webview::Arguments& args, webview::Variant& result);
    void onFetchPointsSummary(const webview::Arguments& args, webview::Variant& result);
    void onGetMiningStatus(const webview::Arguments& args, webview::Variant& result);
    void onIsGraphicsCardInstalled(const webview::Arguments& args, webview::Variant& result);
    void onOpenTab(const webview::Arguments& args, webview::Variant& result);
    void onShowBandwidthUsage(const webview::Arguments& args, webview::Variant& result);
    void onShowCpuUsage(const webview::Arguments& args, webview::Variant& result);
    void onShowGpuUsage(const webview::Arguments& args, webview::Variant& result);
    void onShowMemoryUsage(const webview::Arguments& args, webview::Variant& result);
    void onShowMenu(const webview::Arguments& args, webview::Variant& result);
    void onTogglePausing(const webview::Arguments& args, webview::Variant& result);
    void onUpdateResourceUsageChart(const webview::Arguments& args, webview::Variant& result);
    void onEnableComputations(const webview::Arguments& args, webview::Variant& result);
    void onGetPowerUpsInfo(const webview::Arguments& args, webview::Variant& result);
    void onGetWeeklyWinPoints(const webview::Arguments& args, webview::Variant& result);
    void onGetUpdateStatus(const webview::Arguments& args, webview::Variant& result);
    void onDownloadUpdate(const webview::Arguments& args, webview::Variant& result);

    // Sign-in, users, partners, offers and the partner sign-up.
    void onLogIn(const webview::Arguments& args, webview::Variant& result);
    void onLogOut(const webview::Arguments& args, webview::Variant& result);
    void onIsLoggedIn(const webview::Arguments& args, webview::Variant& result);
    void onGetUsers(const webview::Arguments& args, webview::Variant& result);
    void onGetPartners(const webview::Arguments& args, webview::Variant& result);
    void onGetClaimedOffers(const webview::Arguments& args, webview::Variant& result);
    void onGetNewOffers(const webview::Arguments& args, webview::Variant& result);
    void onClaimOffer(const webview::Arguments& args, webview::Variant& result);
    void onClaimAfterLogin(const webview::Arguments& args, webview::Variant& result);
    void onGetLoginNotificationInfo(const webview::Arguments& args, webview::Variant& result);
    void onSendShownOfferEvent(const webview::Arguments& args, webview::Variant& result);
    void onGoToPartnerWebPage(const webview::Arguments& args, webview::Variant& result);
    void onShouldShowKestroSignupNotification(const webview::Arguments& args, webview::Variant& result);
    void onFinishKestroSignup(const webview::Arguments& args, webview::Variant& result);

  private:
    enum class ChartKind { cpu, gpu, memory, bandwidth };

    void registerHandlers();
    int OnCreate();
    void OnActivate(const platform::ui::Message& msg);
    // A focus loss once it is known where the focus went.
    void takeFocusLoss();
    void OnPowerBroadcast(const platform::ui::Message& msg);
    void OnTrayIcon(const platform::ui::Message& msg);
    void OnCommand(const platform::ui::Message& msg);

    // Where hiding puts the popover now.
    HiddenTo hidePlace() const;
    // Hides the window there; `byUser` when the user hid it (a click, the menu, a focus loss).
    // Where the window manager keeps a window to be minimized on the screen, hiding is done again
    // as on a desktop without a taskbar.
    void hideTo(HiddenTo place, bool byUser);
    void hideToTray();
    void showHiddenBalloon(HiddenTo place);
    // A popover hidden without the user (at a start with --autorun, when the tray changes) goes
    // where hiding puts it now, or is shown where nothing would bring it back.
    void placeHidden();
    // A tray came or went: the hidden popover follows it, the shown one's taskbar entry too.
    void followTray();
    void showWindow();
    void setVisible(bool visible);
    void syncNodeWithSettings();
    void showDashboard();
    void pasteLoginId(platform::ui::LPARAM text);
    void addChartScaleOptions();
    void togglePausing();
    void showChart(ChartKind kind);
    void showUsage(const std::string& pageFunction);
    void runOnboarding();
    void refreshMenu();
    // The tray icon is on a tray of the desktop, so a hidden popover can be brought back by it.
    bool trayShown() const;
    void watchPopupClose();

    // Runs on the SDK's threads: only posts to the window while it exists.
    void postFromNode(unsigned command);

    std::shared_ptr<ConfigurationProvider> provider_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<SqliteRepository> repository_;
    std::shared_ptr<BonusEngine> bonusEngine_;
    int chartScale_ = 1;
    std::shared_ptr<common::TolvaneNode> node_;
    std::unique_ptr<common::ChartDataProvider> chartData_;
    std::unique_ptr<common::TrayIcon> trayIcon_;
    // The program icon as a file, for the tray and its balloons; written once, with the icon.
    std::string trayIconFile_;
    bool visible_;
    std::shared_ptr<common::IStartupHandler> startupHandler_;
    std::shared_ptr<common::AppAnalyticsTracker> analytics_;
    std::shared_ptr<AppTelemetry> telemetry_;
    std::shared_ptr<common::ActivityReporter> activityReporter_;
    OffersEngine* offersEngine_;
    int autorun_;
    std::shared_ptr<platform::tray::ITrayHost> trayHost_;
    TrayMenu trayMenu_;
    bool quitting_ = false;
    // Suspend and resume of the machine, posted to the window.
    std::unique_ptr<platform::ui::PowerMonitor> powerMonitor_;
    // The window id as the SDK threads read it: set at WM_CREATE, cleared before the window goes.
    std::atomic<platform::ui::WindowId> postTarget_{0};
    // Where the popover went when it was last hidden, which it leaves for a tray that comes or
    // goes meanwhile; nowhere while shown only because nothing would have brought it back. Empty
    // once the user shows it.
    std::optional<HiddenTo> hiddenTo_;
    bool startPlaced_ = false;
    // Taken by the next showing of the window.
    std::string activationToken_;
    unsigned popupWatch_ = 0;
    unsigned focusCheck_ = 0;
    bool popupGone_ = false;
};

}  // namespace app
