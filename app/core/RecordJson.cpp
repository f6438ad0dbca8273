/*
 * Builds the JSON objects sent to the page and the daily report from the stored records, under
 * fixed camelCase keys. The power-up set always carries all three streak keys. Progress is clamped
 * to int32 and stored counts are floored at zero, so the page gets bounded numbers. Stored
 * timestamps are rewritten as month/day/year.
 */
#include "app/core/RecordJson.h"

#include "platform/log/Log.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace app::data {

namespace {

// Converting a double outside the int32 range (or NaN) would be undefined; clamp it.
std::int32_t truncatedProgress(double progress) {
    // NaN compares false against both bounds, so it is caught first; 1e10 clamps to 2147483647,
    // and -3.7 truncates toward zero to -3.
    if (std::isnan(progress)) return 0;
    if (progress <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (progress >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(progress);
}

// Counts stored as signed numbers; a negative one (corrupt row) shows 0, not 4 billion.
std::uint32_t count(std::int32_t value) {
    return value < 0 ? 0u : static_cast<std::uint32_t>(value);
}

// A streak missing from the map shows as a default-constructed record, so the object always has
// all three keys.
nlohmann::json powerUpOf(const PowerUpsInfo& powerUps, PowerUpRecord::Id id) {
    auto it = powerUps.find(id);
    return it == powerUps.end() ? nlohmann::json(PowerUpRecord{}) : nlohmann::json(it->second);
}

}  // namespace

// Empty and "N/A" pass through untouched; any other text must match the database's timestamp form
// exactly.
std::string accomplishedAtForPage(const std::string& stored) {
    if (stored.empty() || stored == "N/A") return stored;
    try {
        // The parsed time-zone offset is discarded; only the calendar date is kept.
        int timeZone = 0;
        const Poco::DateTime at = Poco::DateTimeParser::parse("%Y-%m-%d %H:%M:%S", stored, timeZone);
        return Poco::DateTimeFormatter::format(at, "%m/%d/%Y");
    } catch (const Poco::Exception& e) {
        // Logged at debug level only; the page gets an empty string rather than the raw stored
        // text.
        LOG_DEBUG << "Unreadable power-up date: " << e.displayText();
        return {};
    }
}

void to_json(nlohmann::json& value, const PowerUpRecord& powerUp) {
    value = nlohmann::json::object();
    value["progress"] = truncatedProgress(powerUp.Progress);
    value["accomplishedAt"] = accomplishedAtForPage(powerUp.AccomplishedAt);
    value["reward"] = powerUp.Reward;
}

void to_json(nlohmann::json& value, const PowerUpsInfo& powerUps) {
    value = nlohmann::json::object();
    value["oneDayStreak"] = powerUpOf(powerUps, PowerUpRecord::Id::OneDay);
    value["threeDaysStreak"] = powerUpOf(powerUps, PowerUpRecord::Id::ThreeDays);
    value["sevenDaysStreak"] = powerUpOf(powerUps, PowerUpRecord::Id::SevenDays);
}

void to_json(nlohmann::json& value, const EntriesRate& rate) {
    value = nlohmann::json::object();
    value["updateSec"] = rate.updateSec;
    value["count"] = rate.count;
}

void to_json(nlohmann::json& value, const UserEntries& entries) {
    value = nlohmann::json::object();
    value["today"] = entries.Today;
    value["yesterday"] = entries.Yesterday;
    value["thisWeek"] = entries.ThisWeek;
    value["total"] = entries.Total;
}

void to_json(nlohmann::json& value, const Partner& partner) {
    value = nlohmann::json::object();
    value["id"] = partner.Id;
    value["title"] = partner.Title;
    value["logo"] = partner.LogoPath;
    value["form"] = partner.HtmlForm;
    value["signupUrl"] = partner.SignupUrl;
    value["pointRate"] = partner.PointRate;
    value["postbackId"] = partner.PostbackId;
}

// userId is the stored user name, not the numeric row id.
void to_json(nlohmann::json& value, const std::pair<UserData, Partner>& user) {
    value = nlohmann::json::object();
    value["userId"] = user.first.UserName;
    value["userStatus"] = user.first.Status;
    value["partnerId"] = user.second.Id;
    value["partnerName"] = user.second.Title;
}

void to_json(nlohmann::json& value, const Session& session) {
    value = nlohmann::json::object();
    // ID, ActiveTime and TotalEntries go through count, so a negative stored value shows as 0.
    value["id"] = count(session.ID);
    value["startedAt"] = session.StartedAt;
    value["activeTime"] = count(session.ActiveTime);
    value["userName"] = session.UserName;
    value["partnerId"] = session.PartnerId;
    value["points"] = session.Points;
    value["entries"] = count(session.TotalEntries);
}

void to_json(nlohmann::json& value, const Sweepstake& sweepstake) {
    value = nlohmann::json::object();
    // The prize text goes out as stored under "reward"; it is not parsed here.
    value["endTimeUtcSec"] = sweepstake.end_ts;
    value["reward"] = sweepstake.title;
}

}  // namespace app::data
