/*
 * Runs the main popover window. It registers the page's handlers, passes the node's availability
 * changes to the UI thread as posted commands, owns the tray icon, its menu and the tray host, and
 * decides where the window goes when hidden. Visibility is kept in visible_ and the chosen hiding
 * place in hiddenTo_; setVisible, hideTo, placeHidden and followTray keep these, the taskbar flag
 * and the menu in step. Menu, tray and second-start requests arrive as WM_COMMAND and end in
 * OnCommand. A focus loss hides the window only after the program's own pop-ups are gone and the
 * window manager has settled the focus.
 */
#include "app/shell/PopoverViewController.h"

#include "app/core/AppTelemetry.h"
#include "app/core/BonusEngine.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/OffersEngine.h"
#include "app/core/Settings.h"
#include "app/core/SqliteRepository.h"
#include "app/shell/OnboardingViewController.h"
#include "app/shell/ProgramIcon.h"
#include "common/ActivityReporter.h"
#include "common/AppAnalyticsTracker.h"
#include "common/ChartPeriod.h"
#include "common/CpuUsageDataProvider.h"
#include "common/IStartupHandler.h"
#include "common/TolvaneNode.h"
#include "common/TrayIcon.h"
#include "platform/log/Log.h"
#include "platform/tray/DesktopTrayHost.h"
#include "platform/tray/IconFile.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/ForegroundWindow.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/PowerMonitor.h"
#include "platform/ui/Window.h"
#include "resources/Resources.h"
#include "utils/Paths.h"
#include "utils/System.h"
#include "utils/Text.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <utility>

namespace app {

using namespace platform::ui;

namespace {

constexpr LPARAM kLButtonDown = 0x0201;
constexpr LPARAM kRButtonDown = 0x0204;
constexpr LPARAM kBalloonTimeout = 1028;
constexpr LPARAM kBalloonUserClick = 1029;
constexpr WPARAM kResumeSuspend = 7;
// How often a focus loss to one of the program's own pop-ups looks whether the pop-up is gone.
constexpr guint kPopupWatchMs = 100;

}  // namespace

// ("X", true, true) gives "X is paused"; when the node is not available the tip says "idle"
// whatever stopped is.
std::wstring FormatTrayTip(const std::wstring& productName, bool available, bool stopped) {
    return productName + L" is " + (!available ? L"idle" : stopped ? L"paused" : L"enabled");
}

// HiddenTo::nowhere and any value outside the enum fall through to the text after the switch.
std::string FormatHiddenBalloon(HiddenTo place) {
    switch (place) {
        case HiddenTo::tray:
            return "Orbelin is still running in the background, and has been minimized to the system tray.";
        case HiddenTo::taskbar:
            return "Orbelin is still running in the background, and has been minimized to the taskbar.";
        case HiddenTo::nowhere:
            break;
    }
    return "Orbelin is still running in the background. Start it again to show its window.";
}

bool IsSetupTitle(const std::string& title) {
    // A case-sensitive prefix test: "Setup Wizard" matches, while "setup" and "Set" do not.
    return title.compare(0, 5, "Setup") == 0;
}

bool IsSetupWindowInForeground() {
    const std::optional<std::string> title = platform::ui::foregroundWindowTitle();
    if (!title) return false;
    // At most 260 characters are read, as the system call's buffer holds.
    std::wstring wide = utils::toWide(*title);
    if (wide.size() > 259) wide.resize(259);
    return IsSetupTitle(utils::toUtf8(wide));
}

PopoverViewController::PopoverViewController(
    std::shared_ptr<ConfigurationProvider> provider, std::shared_ptr<Settings> settings,
    std::shared_ptr<SqliteRepository> repository, std::shared_ptr<BonusEngine> bonusEngine,
    std::shared_ptr<common::TolvaneNode> node, std::shared_ptr<common::IStartupHandler> startupHandler,
    std::shared_ptr<common::AppAnalyticsTracker> analytics, std::shared_ptr<AppTelemetry> telemetry,
    std::shared_ptr<common::ActivityReporter> activityReporter, OffersEngine* offersEngine, int autorun,
    std::shared_ptr<platform::tray::ITrayHost> trayHost)
    : webview::WebViewController(L"popover.html"),
      provider_(std::move(provider)),
      settings_(std::move(settings)),
      repository_(std::move(repository)),
      bonusEngine_(std::move(bonusEngine)),
      node_(std::move(node)),
      chartData_(std::make_unique<common::CpuUsageDataProvider>(provider_, node_)),
      visible_(autorun == 0),
      startupHandler_(std::move(startupHandler)),
      analytics_(std::move(analytics)),
      telemetry_(std::move(telemetry)),
      activityReporter_(std::move(activityReporter)),
      offersEngine_(offersEngine),
      autorun_(autorun),
      trayHost_(std::move(trayHost)),
      trayMenu_(provider_, settings_, node_, startupHandler_) {
    // Both callbacks run on the node's thread and only post; the posts are dropped until OnCreate
    // sets postTarget_.
    registerHandlers();
    if (node_) {
        node_->setUnavailableCallback([this] { postFromNode(ID_NODE_UNAVAILABLE); });
        node_->setAvailableCallback([this] { postFromNode(ID_NODE_AVAILABLE); });
    }
}

PopoverViewController::~PopoverViewController() {
    // Detaching waits for a callback that runs now; none runs afterwards.
    if (node_) {
        node_->setUnavailableCallback({});
        node_->setAvailableCallback({});
    }
    // With the target at 0, postFromNode stops posting to a window that is going away.
    postTarget_ = 0;
    // The host's callback and both GLib sources capture this, so each is unhooked before the
    // members they touch go.
    if (trayHost_) trayHost_->setTrayChanged({});
    if (popupWatch_) g_source_remove(popupWatch_);
    if (focusCheck_) g_source_remove(focusCheck_);
    powerMonitor_.reset();
    // The icon leaves the notification area, and the desktop's host lets go of the menu, before
    // the menu goes.
    trayIcon_.reset();
    trayHost_.reset();
    // The icon file written in OnCreate is deleted last, once the icon that showed it is gone.
    platform::tray::removeIconFile(trayIconFile_);
}

void PopoverViewController::registerHandlers() {
    using P = PopoverViewController;
    registerHandler(L"chartScaleChanged", &P::onChartScaleChanged);
    registerHandler(L"handleIntervalElapsed", &P::onIntervalElapsed);
    // The page's name differs from the handler's here: "fetchTicketsSummary" reaches
    // onFetchEntriesSummary.
    registerHandler(L"fetchTicketsSummary", &P::onFetchEntriesSummary);
    registerHandler(L"fetchSweepstakesSummary", &P::onFetchSweepstakesSummary);
    registerHandler(L"fetchPointsSummary", &P::onFetchPointsSummary);
    registerHandler(L"getMiningStatus", &P::onGetMiningStatus);
    registerHandler(L"isGraphicsCardInstalled", &P::onIsGraphicsCardInstalled);
    registerHandler(L"logIn", &P::onLogIn);
    registerHandler(L"logOut", &P::onLogOut);
    registerHandler(L"isLoggedIn", &P::onIsLoggedIn);
    registerHandler(L"openTab", &P::onOpenTab);
    registerHandler(L"showBandwidthUsage", &P::onShowBandwidthUsage);
    registerHandler(L"showCpuUsage", &P::onShowCpuUsage);
    registerHandler(L"showGpuUsage", &P::onShowGpuUsage);
    registerHandler(L"showMemoryUsage", &P::onShowMemoryUsage);
    registerHandler(L"showMenu", &P::onShowMenu);
    registerHandler(L"togglePausing", &P::onTogglePausing);
    registerHandler(L"updateResourceUsageChart", &P::onUpdateResourceUsageChart);
    registerHandler(L"enableComputations", &P::onEnableComputations);
    registerHandler(L"getPowerUpsInfo", &P::onGetPowerUpsInfo);
    registerHandler(L"getWeeklyWinPoints", &P::onGetWeeklyWinPoints);
    registerHandler(L"getUsers", &P::onGetUsers);
    registerHandler(L"getPartners", &P::onGetPartners);
    registerHandler(L"getClaimedOffers", &P::onGetClaimedOffers);
    registerHandler(L"getNewOffers", &P::onGetNewOffers);
    registerHandler(L"claimOffer", &P::onClaimOffer);
    registerHandler(L"claimAfterLogin", &P::onClaimAfterLogin);
    registerHandler(L"getLoginNotificationInfo", &P::onGetLoginNotificationInfo);
    registerHandler(L"sendShownOfferEvent", &P::onSendShownOfferEvent);
    registerHandler(L"goToPartnerWebPage", &P::onGoToPartnerWebPage);
    registerHandler(L"getUpdateStatus", &P::onGetUpdateStatus);
    registerHandler(L"downloadUpdate", &P::onDownloadUpdate);
    registerHandler(L"shouldShowKestroSignupNotification", &P::onShouldShowKestroSignupNotification);
    registerHandler(L"finishKestroSignup", &P::onFinishKestroSignup);
}

void PopoverViewController::postFromNode(unsigned command) {
    // Runs on an SDK thread: the window id is read atomically, and only a message is posted.
    const WindowId target = postTarget_.load();
    // Before OnCreate and after destruction the target is 0, and the command is dropped.
    if (target) MessageQueue::main().post(target, WM_COMMAND, command, 0);
}

void PopoverViewController::callPage(const std::string& function, std::vector<webview::Variant> arguments) {
    callScript(function, arguments);
}

void PopoverViewController::openUrl(const std::string& url) {
    // A failure is only logged; callers get no result.
    if (!utils::openUrl(url)) {
        LOG_WARNING << "Failed to open " << url;
    }
}

void PopoverViewController::ProcessWindowMessage(const Message& msg) {
    switch (msg.message) {
        case WM_CREATE:
            OnCreate();
            break;
        case WM_ACTIVATE:
            OnActivate(msg);
            break;
        case WM_COMMAND:
            OnCommand(msg);
            break;
        case WM_POWERBROADCAST:
            OnPowerBroadcast(msg);
            break;
        case kTrayCallbackMessage:
            OnTrayIcon(msg);
            break;
        default:
            defWindowProc(msg);
    }
}

int PopoverViewController::OnCreate() {
    webview::WebViewController::OnCreate();
    if (!window()) return 0;
    // Set only once the window exists, so node events that come before creation are dropped.
    postTarget_ = windowId();
    trayMenu_.setOwner(windowId());
    trayMenu_.setParent(window()->widget());
    // The menu asks this for the place a hide would go, and hidePlace answers from the tray's
    // state at that moment.
    trayMenu_.setHidePlace([this] { return hidePlace(); });
    powerMonitor_ = std::make_unique<PowerMonitor>(windowId());

    GList* icons = nullptr;
    // 32 then 16 pixels; a size whose icon fails to load is left out, and with none loaded the
    // default icon stays.
    for (int size : {32, 16})
        if (GdkPixbuf* icon = loadProgramIcon(size)) icons = g_list_append(icons, icon);
    if (icons) {
        gtk_window_set_icon_list(window()->gtkWindow(), icons);
        // The window keeps its own references, so the list and the loaded icons are released here.
        g_list_free_full(icons, g_object_unref);
    }
    if (provider_)
        gtk_window_set_title(window()->gtkWindow(), utils::toUtf8(provider_->getProductNameW()).c_str());

    // The tray pieces are built once, and a host passed to the constructor is used as it is.
    if (!trayIcon_) {
        if (!trayHost_) {
            const std::string name = provider_ ? provider_->getProductName() : std::string("Orbelin");
            // The host never outlives the popover, whose destructor lets it go first.
            trayHost_ = std::make_shared<platform::tray::DesktopTrayHost>(
                "orbelin", name, trayMenu_.widget(), [this] { trayMenu_.refresh(visible_); });
        }
        const std::wstring tip =
            FormatTrayTip(provider_ ? provider_->getProductNameW() : std::wstring(),
                          node_ && node_->isAvailable(), settings_ && settings_->isStopped());
        // Without the icon resource, trayIconFile_ stays empty and the tray icon is made with it.
        // The file goes under the provider's data path, or to an empty path when there is no
        // provider.
        if (const resources::Resource* icon = resources::findResource(kProgramIconResource))
            trayIconFile_ = platform::tray::writeIconFile(
                icon->text(), "orbelin",
                provider_ ? utils::fromWide(provider_->getDataPath()) : std::filesystem::path());
        trayIcon_ = std::make_unique<common::TrayIcon>(trayHost_, windowId(), trayIconFile_,
                                                       kTrayCallbackMessage, tip);
        // The host reports a tray appearing or going, and followTray moves a hidden window to
        // match.
        trayHost_->setTrayChanged([this] { followTray(); });
    }
    // The taskbar entry is skipped only while a tray icon can bring the window back.
    window()->setSkipTaskbar(trayShown());
    refreshMenu();
    return 0;
}

void PopoverViewController::refreshTrayTip() {
    // If any part is missing, the tip stays as it was.
    if (!provider_ || !node_ || !settings_ || !trayIcon_) return;
    trayIcon_->setTip(
        FormatTrayTip(provider_->getProductNameW(), node_->isAvailable(), settings_->isStopped()));
}

void PopoverViewController::refreshMenu() {
    trayMenu_.refreshStates(visible_);
}

bool PopoverViewController::trayShown() const {
    // True only with an icon, a host, and a tray actually present on the desktop now.
    return trayIcon_ && trayHost_ && trayHost_->hasTray();
}

void PopoverViewController::setVisible(bool visible) {
    // Shown again: from now on it stays where the user has it.
    if (visible && !visible_) hiddenTo_.reset();
    visible_ = visible;
    refreshMenu();
}

void PopoverViewController::requestShow(const std::string& activationToken) {
    // The token is kept until showWindow uses it, because the posted command runs later on the
    // main loop.
    activationToken_ = activationToken;
    MessageQueue::main().post(windowId(), WM_COMMAND, ID_SHOW_DASHBOARD, 0);
}

void PopoverViewController::showWindow() {
    if (!window()) return;
    window()->setSkipTaskbar(trayShown());
    // std::exchange hands the token over once, so later presentations use an empty one.
    window()->present(std::exchange(activationToken_, std::string()));
}

HiddenTo PopoverViewController::hidePlace() const {
    // Without a tray to bring it back the taskbar keeps it; with neither (a bare X server,
    // Wayland alone) starting the program again shows it.
    return trayShown()                                 ? HiddenTo::tray
           : platform::ui::Window::minimizeSupported() ? HiddenTo::taskbar
                                                       : HiddenTo::nowhere;
}

void PopoverViewController::hideTo(HiddenTo place, bool byUser) {
    // The place is recorded even without a window, so followTray can still compare against it.
    hiddenTo_ = place;
    if (!window()) return;
    // The taskbar entry goes only for the tray; for the taskbar and for nowhere it stays.
    window()->setSkipTaskbar(place == HiddenTo::tray);
    if (place != HiddenTo::taskbar) {
        window()->hide();
        return;
    }
    // Minimizing is asynchronous: the callback learns whether the window manager iconified the
    // window.
    window()->minimize([this, byUser](bool iconified) {
        if (iconified) {
            if (byUser) showHiddenBalloon(HiddenTo::taskbar);
            return;
        }
        // The window manager kept it on the screen: this desktop has no taskbar to hold it, and
        // what was asked is done as there.
        if (hiddenTo_ != HiddenTo::taskbar || visible_) return;
        // A hide the user asked for goes through hideToTray again with its balloon; one made at
        // start goes through placeHidden.
        if (byUser)
            hideToTray();
        else
            placeHidden();
        refreshMenu();
    });
}

void PopoverViewController::hideToTray() {
    // The balloon and the menu's first item say where it went; the taskbar's balloon waits for
    // the window manager to have put it there.
    const HiddenTo place = hidePlace();
    hideTo(place, true);
    // For the taskbar the balloon comes from the minimize callback instead, once the window is
    // iconified.
    if (place != HiddenTo::taskbar) showHiddenBalloon(place);
}

void PopoverViewController::showHiddenBalloon(HiddenTo place) {
    // No balloon when background notices are turned off, while quitting, or without a tray icon.
    if (settings_ && settings_->getBgNotif() && !quitting_ && trayIcon_)
        trayIcon_->showBalloon(trayIconFile_, utils::toWide(FormatHiddenBalloon(place)));
}

void PopoverViewController::placeHidden() {
    const HiddenTo place = hidePlace();
    // With nowhere to go, nothing could bring the window back, so it is shown and kept visible.
    if (place == HiddenTo::nowhere) {
        // The user who asked to run it at login would see nothing of it, or nothing any more.
        showWindow();
        setVisible(true);
        // Set after setVisible, which would have cleared it, so followTray can move the window
        // once a tray or a taskbar appears.
        hiddenTo_ = place;
    } else {
        hideTo(place, false);
        setVisible(false);
    }
}

void PopoverViewController::followTray() {
    // If the window is hidden to the taskbar and a tray appears, hidePlace now gives tray, and
    // placeHidden moves it there.
    if (hiddenTo_ && *hiddenTo_ != hidePlace())
        placeHidden();
    else if (visible_ && window())
        window()->setSkipTaskbar(trayShown());
    refreshMenu();
}

bool PopoverViewController::invokeHandler(std::int32_t dispid, const webview::Arguments& args,
                                          webview::Variant& result) {
    const bool handled = WebViewController::invokeHandler(dispid, args, result);
    // The page's first handled "show" call places a program that started hidden; later calls do
    // nothing here.
    if (handled && !startPlaced_ && dispid == getIdOfName(L"show")) {
        startPlaced_ = true;
        if (!visible_) placeHidden();
    }
    return handled;
}

void PopoverViewController::OnActivate(const Message& msg) {
    // Only the low 16 bits carry the activation state.
    const bool activated = (msg.wParam & 0xFFFF) != WA_INACTIVE;
    // A pop-up of this program (the menu, the page's drop-down list) has the focus while it is
    // open; the popover stays as it is and looks again once the pop-up is gone.
    if (!activated && (trayMenu_.isOpen() || platform::ui::Window::ownPopupShown())) {
        watchPopupClose();
        return;
    }
    if (activated) {
        showWindow();
        setVisible(true);
    } else if (!focusCheck_ && window()) {
        // Who took the focus is known once the window manager has published it.
        focusCheck_ = platform::ui::whenFocusSettled(window()->widget(), [this](bool waited) {
            focusCheck_ = 0;
            // The focus came back meanwhile: nothing was lost.
            if (waited && window() && window()->isActive()) return;
            takeFocusLoss();
        });
    }
}

void PopoverViewController::takeFocusLoss() {
    // A pop-up opened during the wait puts off the loss again.
    if (trayMenu_.isOpen() || platform::ui::Window::ownPopupShown()) {
        watchPopupClose();
    } else if (IsSetupWindowInForeground()) {
        // An installer in front keeps a shown popover in front; a hidden one stays hidden.
        if (visible_) showWindow();
    } else if (visible_) {
        // Hidden already (by the menu or a click): hiding deactivated it, no second balloon.
        hideToTray();
        // Hiding makes the window not visible for the menu and for the next tray click.
        setVisible(false);
    }
}

void PopoverViewController::watchPopupClose() {
    // Only one watch runs at a time.
    if (popupWatch_) return;
    popupWatch_ = g_timeout_add(
        kPopupWatchMs,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<PopoverViewController*>(data);
            if (self->trayMenu_.isOpen() || platform::ui::Window::ownPopupShown()) {
                self->popupGone_ = false;
                return G_SOURCE_CONTINUE;
            }
            // One more period for the focus to come back to the window that opened the pop-up.
            if (!self->popupGone_) {
                self->popupGone_ = true;
                return G_SOURCE_CONTINUE;
            }
            self->popupWatch_ = 0;
            self->popupGone_ = false;
            if (self->window() && !self->window()->isActive())
                self->OnActivate(Message{self->windowId(), WM_ACTIVATE, WA_INACTIVE, 0, nullptr});
            return G_SOURCE_REMOVE;
        },
        this);
}

void PopoverViewController::OnPowerBroadcast(const Message& msg) {
    if (!activityReporter_) return;
    try {
        // Suspend stops the reporter, either resume value resumes it, and other values are
        // ignored.
        if (msg.wParam == PBT_APMSUSPEND) activityReporter_->stop();
        // The desktop's resume arrives as the automatic resume.
        else if (msg.wParam == kResumeSuspend || msg.wParam == PBT_APMRESUMEAUTOMATIC)
            activityReporter_->resume();
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::OnTrayIcon(const Message& msg) {
    // Messages for another icon id are ignored.
    if (!trayIcon_ || msg.wParam != trayIcon_->id()) return;
    switch (msg.lParam) {
        case kLButtonDown:
            // A left click toggles. Hiding shows a balloon; showing goes through the posted
            // dashboard command, so the page also shows rewards or a pending win.
            if (visible_) {
                hideToTray();
                setVisible(false);
            } else {
                MessageQueue::main().post(windowId(), WM_COMMAND, ID_SHOW_DASHBOARD, 0);
                // visible_ is set at once, before the posted command runs.
                setVisible(true);
            }
            break;
        case kRButtonDown:
            if (analytics_) analytics_->trackScreen("Tray Menu");
            // Its first item says what choosing it does: the XEmbed tray takes no focus from a
            // shown popover. It opens where the click was.
            trayMenu_.show(windowId(), visible_, trayHost_ ? trayHost_->lastClick() : std::nullopt);
            break;
        case kBalloonTimeout:
        case kBalloonUserClick:
            // The icon is refreshed once its balloon ends, whether by timeout or by a click.
            trayIcon_->update();
            break;
        default:
            break;
    }
}

void PopoverViewController::syncNodeWithSettings() {
    const bool stopped = settings_ && settings_->isStopped();
    callPage("togglePausing", {webview::Variant::flag(stopped)});
    if (trayIcon_) refreshTrayTip();
    // The node changes only when its requested state disagrees with the settings: with stopped
    // true and a start requested, it is stopped.
    if (node_ && node_->isStartRequested() == stopped) {
        if (stopped)
            node_->stop();
        else
            node_->start();
    }
    refreshMenu();
}

void PopoverViewController::showDashboard() {
    // Asked for (another start, the onboarding's end): it stays where the user has it.
    hiddenTo_.reset();
    showWindow();
    if (analytics_) analytics_->trackScreen("Dashboard");
    const std::optional<std::int32_t> reward =
        bonusEngine_ ? bonusEngine_->takePendingSweepstakeReward() : std::nullopt;
    if (reward)
        callPage("showWinner", {webview::Variant::ui4(static_cast<std::uint32_t>(*reward))});
    else
        callPage("showRewards", {});
}

void PopoverViewController::pasteLoginId(LPARAM text) {
    // lParam is handed to takeClipboardText to get the text that is pasted.
    callPage("pasteLoginId", {webview::Variant::text(utils::toWide(takeClipboardText(text)))});
}

void PopoverViewController::addChartScaleOptions() {
    // Periods 1 to 5 become options labelled by PeriodToString, each with its number as the value
    // that onChartScaleChanged reads back.
    for (int period = 1; period <= 5; ++period)
        callPage(
            "addChartScaleOption",
            {webview::Variant::textUtf8(common::PeriodToString(static_cast<common::ChartPeriod>(period))),
             webview::Variant::i4(period)});
}

void PopoverViewController::runOnboarding() {
    // run blocks until the onboarding loop ends. With true, that window closes as soon as it loses
    // the focus.
    OnboardingViewController onboarding(provider_, true);
    try {
        onboarding.run(windowId());
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::OnCommand(const Message& msg) {
    const unsigned id = static_cast<unsigned>(msg.wParam & 0xFFFF);
    // back marks commands after which analytics returns to the previous screen; commands that show
    // a screen or the window clear it.
    bool back = true;
    try {
        switch (id) {
            case ID_COPY_COMMAND:
                back = false;
                break;
            case ID_PASTE_COMMAND:
                back = false;
                if (msg.lParam) pasteLoginId(msg.lParam);
                break;
            case ID_ABOUT:
                if (provider_) openUrl(provider_->getWebsiteUrl());
                break;
            case ID_CPU_USAGE:
            case ID_GPU_USAGE:
            case ID_MEMORY_USAGE:
            case ID_BANDWIDTH_USAGE:
                back = false;
                showChart(id == ID_CPU_USAGE      ? ChartKind::cpu
                          : id == ID_GPU_USAGE    ? ChartKind::gpu
                          : id == ID_MEMORY_USAGE ? ChartKind::memory
                                                  : ChartKind::bandwidth);
                break;
            case ID_ONBOARDING:
                runOnboarding();
                if (analytics_) analytics_->backToPreviousScreen();
                // The dashboard is shown by a posted command, after the onboarding has returned.
                MessageQueue::main().post(windowId(), WM_COMMAND, ID_SHOW_DASHBOARD, 0);
                break;
            case ID_FAQ:
                if (provider_) openUrl(provider_->getFaqUrl());
                break;
            case ID_LICENSE:
                if (provider_) openUrl(provider_->getTermsUrl());
                break;
            case ID_PRIVACY:
                if (provider_) openUrl(provider_->getPrivacyPolicyUrl());
                break;
            case ID_BUG_REPORT:
                if (provider_) openUrl(provider_->getFeedbackUrl());
                break;
            case ID_CONTACT_US:
                if (provider_) openUrl(provider_->getSupportUrl());
                break;
            case ID_RUN_AT_STARTUP:
                if (startupHandler_) startupHandler_->toggle();
                // After the toggle the menu is rebuilt with refresh rather than refreshStates.
                trayMenu_.refresh(visible_);
                break;
            case ID_SHOW_NOTIFICATION:
                if (settings_) settings_->setBgNotif(!settings_->getBgNotif());
                refreshMenu();
                break;
            case ID_NODE_UNAVAILABLE:
                back = false;
                refreshTrayTip();
                refreshMenu();
                break;
            case ID_NODE_AVAILABLE:
                back = false;
                syncNodeWithSettings();
                break;
            case ID_SHOW_DASHBOARD:
                back = false;
                showDashboard();
                setVisible(true);
                break;
            case ID_PAUSE:
                togglePausing();
                break;
            case ID_OPEN:
                back = false;
                if (visible_) {
                    hideToTray();
                    setVisible(false);
                } else {
                    showWindow();
                    setVisible(true);
                }
                break;
            case ID_QUIT:
                back = false;
                // quitting_ keeps the hidden-window balloon from showing while the close goes
                // through.
                quitting_ = true;
                if (telemetry_) telemetry_->sendQuit("Main menu");
                MessageQueue::main().post(windowId(), WM_CLOSE, 0, 0);
                break;
            default:
                break;
        }
    } catch (const std::exception& e) {
        // A throwing command is logged with its id, and analytics still goes back below when back
        // is set.
        LOG_ERROR << "Command " << id << ": " << e.what();
    }
    if (id == ID_ONBOARDING) return;  // went back already, before the dashboard
    if (back && analytics_) analytics_->backToPreviousScreen();
}

}  // namespace app
