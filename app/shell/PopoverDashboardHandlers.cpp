// The popover's page handlers of the dashboard, the node, the charts and the update notice.

#include "app/core/BonusEngine.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/RecordJson.h"
#include "app/core/Settings.h"
#include "app/core/SqliteRepository.h"
#include "app/core/UsersManager.h"
#include "app/shell/PopoverViewController.h"
#include "common/AppAnalyticsTracker.h"
#include "common/ChartPeriod.h"
#include "common/CpuUsageDataProvider.h"
#include "common/GpuUsageDataProvider.h"
#include "common/MemUsageDataProvider.h"
#include "common/NetUsageDataProvider.h"
#include "common/TolvaneNode.h"
#include "platform/log/Log.h"
#include "platform/ui/Window.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cwchar>

namespace app {

using webview::Arguments;
using webview::Variant;

namespace {

// The leading decimal integer of the text (white space and a sign allowed), 0 without digits.
int leadingInteger(const std::wstring& text) {
    // wcstol stops at the first character that is not a digit: L" 3 days" gives 3, L"abc" gives 0.
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    // Clamping keeps a long value wider than int inside int, so L"99999999999" becomes INT_MAX
    // where long is 64 bits.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

}  // namespace

void PopoverViewController::onChartScaleChanged(const Arguments& args, Variant&) {
    // A missing or non-text argument leaves the scale unchanged and redraws nothing.
    const std::wstring* text = webview::textArgument(args, 0);
    if (!text) return;
    // showUsage casts this number straight to common::ChartPeriod; the page's options carry 1 to
    // 5, as added by addChartScaleOptions.
    chartScale_ = leadingInteger(*text);
    showUsage("updateChart");
}

void PopoverViewController::onIntervalElapsed(const Arguments& args, Variant&) {
    try {
        // Active time is counted only while the node runs, and a missing argument passes 0
        // seconds.
        if (!node_ || !node_->isRunning() || !bonusEngine_) return;
        // The engine owns the entries period and keeps the seconds within it.
        bonusEngine_->onActiveTime(webview::intArgument(args, 0).value_or(0));
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::onFetchEntriesSummary(const Arguments&, Variant& result) {
    try {
        const auto user = UsersManager::instance().getCurrentUser();
        if (!user || !repository_ || !bonusEngine_) throw std::runtime_error("No user or store");
        // The rate fields come first, and the repository's per-user counts overwrite any key the
        // two share.
        nlohmann::json summary = bonusEngine_->getEntriesRate();
        const nlohmann::json counts = repository_->getUserEntries(user->ID);
        for (const auto& [key, value] : counts.items()) summary[key] = value;
        // A user who is not signed in still gets the counts, but with "total" forced to 0.
        if (!user->isSignedIn()) summary["total"] = 0;
        result = Variant::textUtf8(summary.dump());
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        // Failures answer an empty text, not JSON, and the page gets "" to parse.
        result = Variant::text(L"");
    }
}

void PopoverViewController::onFetchSweepstakesSummary(const Arguments&, Variant& result) {
    try {
        if (!bonusEngine_) throw std::runtime_error("No bonus engine");
        result = Variant::textUtf8(nlohmann::json(bonusEngine_->getSweepstakesSummary()).dump());
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        result = Variant::text(L"");
    }
}

void PopoverViewController::onFetchPointsSummary(const Arguments&, Variant& result) {
    const auto user = UsersManager::instance().getCurrentUser();
    // Zero points unless the current user is signed in.
    result = Variant::r8(user && user->isSignedIn() ? user->Points : 0.0);
}

void PopoverViewController::onGetMiningStatus(const Arguments&, Variant& result) {
    // True means stopped; no settings reads as running.
    result = Variant::flag(settings_ && settings_->isStopped());
}

void PopoverViewController::onIsGraphicsCardInstalled(const Arguments&, Variant& result) {
    // False is set first so that a throwing settings read still answers false.
    result = Variant::flag(false);
    try {
        result = Variant::flag(settings_ && settings_->isGraphicsCardInstalled());
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::onOpenTab(const Arguments& args, Variant&) {
    if (auto url = webview::utf8Argument(args, 0)) openUrl(*url);
}

void PopoverViewController::onShowBandwidthUsage(const Arguments&, Variant&) {
    showChart(ChartKind::bandwidth);
}
void PopoverViewController::onShowCpuUsage(const Arguments&, Variant&) {
    showChart(ChartKind::cpu);
}
void PopoverViewController::onShowGpuUsage(const Arguments&, Variant&) {
    showChart(ChartKind::gpu);
}
void PopoverViewController::onShowMemoryUsage(const Arguments&, Variant&) {
    showChart(ChartKind::memory);
}

void PopoverViewController::showChart(ChartKind kind) {
    // A chart asked for from the tray menu opens the popover first.
    if (!visible_) showWindow();
    // The page's own chart buttons open the charts too; adding again changes nothing there.
    addChartScaleOptions();
    // The old provider is released before the new one is built. Every ChartKind case assigns one,
    // and the defaults below are the CPU page function and screen.
    chartData_.reset();
    const char* function = "showCpuUsage";
    const char* screen = "Cpu";
    switch (kind) {
        case ChartKind::cpu:
            chartData_ = std::make_unique<common::CpuUsageDataProvider>(provider_, node_);
            break;
        case ChartKind::gpu:
            chartData_ = std::make_unique<common::GpuUsageDataProvider>(provider_, node_);
            function = "showGpuUsage";
            screen = "Gpu";
            break;
        case ChartKind::memory:
            chartData_ = std::make_unique<common::MemUsageDataProvider>(provider_, node_);
            function = "showMemoryUsage";
            screen = "Mem";
            break;
        case ChartKind::bandwidth:
            chartData_ = std::make_unique<common::NetUsageDataProvider>(provider_, node_);
            function = "showBandwidthUsage";
            screen = "Bandwidth";
            break;
    }
    // The chart is drawn at the current chartScale_, which persists when the chart kind changes.
    showUsage(function);
    if (analytics_) analytics_->trackScreen(screen);
}

void PopoverViewController::showUsage(const std::string& pageFunction) {
    std::string data;
    try {
        if (chartData_) data = chartData_->getData(static_cast<common::ChartPeriod>(chartScale_));
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
    // Empty data, whether from no provider, a throw or an empty answer, leaves the page's chart as
    // it was.
    if (data.empty()) {
        LOG_ERROR << "No chart data";
        return;
    }
    callPage(pageFunction, {Variant::textUtf8(data)});
}

void PopoverViewController::onShowMenu(const Arguments&, Variant&) {
    if (analytics_) analytics_->trackScreen("Menu");
    // The menu opens with true for visibility, whatever visible_ says.
    trayMenu_.show(windowId(), true);
}

void PopoverViewController::onTogglePausing(const Arguments&, Variant&) {
    togglePausing();
}

void PopoverViewController::togglePausing() {
    if (!node_ || !settings_) return;
    // The stored flag decides the direction, not the node's own state.
    if (settings_->isStopped())
        node_->start();
    else
        node_->stop();
    // The page, the settings and the menu follow what the node reports as requested after the
    // call, so a start the node does not take is shown as stopped.
    const bool stopped = !node_->isStartRequested();
    callPage("togglePausing", {Variant::flag(stopped)});
    settings_->setStopped(stopped);
    // The write is asynchronous; the handler returns without waiting for it.
    settings_->saveAsync();
    if (trayIcon_) refreshTrayTip();
    refreshMenu();
}

void PopoverViewController::onUpdateResourceUsageChart(const Arguments&, Variant&) {
    showUsage("updateChart");
}

void PopoverViewController::onEnableComputations(const Arguments& args, Variant&) {
    const std::optional<bool> enable = webview::flagArgument(args, 0);
    // Toggles only when the request differs from the current state (true while stopped, or false
    // while running); a missing flag does nothing.
    if (enable && settings_ && *enable == settings_->isStopped()) togglePausing();
}

void PopoverViewController::onGetPowerUpsInfo(const Arguments&, Variant& result) {
    try {
        if (!bonusEngine_) throw std::runtime_error("No bonus engine");
        result = Variant::textUtf8(nlohmann::json(bonusEngine_->getPowerUpsInfo()).dump());
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
        result = Variant::text(L"");
    }
}

void PopoverViewController::onGetWeeklyWinPoints(const Arguments&, Variant& result) {
    std::int32_t points = 0;
    try {
        // Taking the reward consumes it, so a second call answers 0 until another is pending;
        // showDashboard takes from the same place.
        if (bonusEngine_) points = bonusEngine_->takePendingSweepstakeReward().value_or(0);
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
    result = Variant::integer(points);
}

void PopoverViewController::onGetUpdateStatus(const Arguments&, Variant& result) {
    result = Variant::flag(false);
    try {
        // False is set first so that a throwing check still answers false.
        result = Variant::flag(provider_ && provider_->isUpdateAvailable());
    } catch (const std::exception& e) {
        LOG_ERROR << e.what();
    }
}

void PopoverViewController::onDownloadUpdate(const Arguments&, Variant&) {
    if (!provider_) return;
    // An empty download URL opens nothing, but the button press is still tracked.
    const std::string url = provider_->getDownloadUrl();
    if (!url.empty()) openUrl(url);
    if (analytics_) analytics_->trackButtonPress("Download update");
}

}  // namespace app
