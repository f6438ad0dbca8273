/*
 * Sends the daily report event. sendDailyReport compares the injected clock with the last report
 * time kept in Settings. Once more than a day has passed, it gathers the sessions since that time
 * from the repository, adds the caller's user, partner, points and sign-in state plus the node's
 * state word, hands the report to telemetry and stores the new time. The first constructor adapts
 * the app's telemetry through rewardsTelemetryOf and delegates to the second constructor, which
 * also accepts any clock.
 */
#include "app/core/DailyReporter.h"

#include "app/core/AppTelemetry.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/RecordJson.h"
#include "app/core/Settings.h"
#include "common/TolvaneNode.h"
#include "utils/Exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace app {

namespace {

constexpr std::int64_t kReportPeriodSeconds = 86400;

std::string nodeStateWord(const common::TolvaneNodeBase& node) {
    // An unavailable node reads "Idle" whether or not it is running.
    if (!node.isAvailable()) return "Idle";
    return node.isRunning() ? "Active" : "Paused";
}

}  // namespace

DailyReporter::DailyReporter(std::shared_ptr<ConfigurationProvider> provider_,
                             std::shared_ptr<Settings> settings_, std::shared_ptr<common::TolvaneNode> node_,
                             std::shared_ptr<IUserDataRepository> repository_,
                             std::shared_ptr<AppTelemetry> telemetry_)
    : DailyReporter(std::move(settings_), std::move(node_), std::move(repository_),
                    rewardsTelemetryOf(std::move(telemetry_))) {
    provider = std::move(provider_);
}

DailyReporter::DailyReporter(std::shared_ptr<Settings> settings_,
                             std::shared_ptr<common::TolvaneNodeBase> node_,
                             std::shared_ptr<IUserDataRepository> repository_,
                             std::shared_ptr<IRewardsTelemetry> telemetry_, EngineClock clock_)
    : settings(std::move(settings_)),
      node(std::move(node_)),
      repository(std::move(repository_)),
      telemetry(std::move(telemetry_)),
      clock(clock_ ? std::move(clock_) : systemEngineClock()) {
    utils::check_ptr(settings);
    utils::check_ptr(node);
    // telemetry is not checked here; a null one only makes sendDailyReport return before sending
    // anything.
    utils::check_ptr(repository);
}

DailyReporter::~DailyReporter() = default;

void DailyReporter::sendDailyReport(std::string userName, std::string partnerId, double points,
                                    bool isLoggedIn, const std::int64_t& seconds) {
    const std::int64_t now = unixSecondsOf(clock());
    std::int64_t last = settings->getLastDailyReport();
    if (last > now) {
        // The clock ran ahead and came back: a day counts from now, not from that future moment.
        last = now;
        settings->setLastDailyReport(now);
        settings->saveAsync();
    }
    // The period must be strictly exceeded. With last 1000, a now of 87400 sends nothing, while
    // 87401 sends the report.
    if (now - last <= kReportPeriodSeconds) return;
    // Without telemetry the time is not stored, so this check repeats on every tick.
    if (!telemetry) return;

    // The window reaches back one second past the tick's length before the last report, so
    // sessions begun during that tick are included. Negative seconds count as 0. For example, last
    // 1000 with seconds 60 gives 939.
    const std::int64_t windowStart = last - std::max<std::int64_t>(seconds, 0) - 1;
    nlohmann::json sessions = nlohmann::json::array();
    for (const data::Session& session : repository->selectSessions(windowStart)) sessions.push_back(session);

    nlohmann::json report = {
        {"sessions", std::move(sessions)},
        {"activeUserName", std::move(userName)},
        {"activePartnerId", std::move(partnerId)},
        {"totalPoints", points},
        {"isLoggedIn", isLoggedIn},
        {"tolvaneStatus", nodeStateWord(*node)},
    };
    telemetry->sendDailyPing(std::move(report));

    // The time is stored only after sending, so an exception while building or sending the report
    // leaves the old time in place.
    settings->setLastDailyReport(now);
    settings->saveAsync();
}

}  // namespace app
