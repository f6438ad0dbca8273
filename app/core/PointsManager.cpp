/*
 * Awards points together with the postback that reports them, and evaluates the daily streak
 * power-ups. addPoints stores the new total, the session's points, an outbox postback and any
 * alongside work in one repository transaction, and asks the outbox to deliver only after that
 * transaction returns. updatePowerUpsProgress counts streaks from the daily totals and pays each
 * reached streak through addPoints inside its own transaction. The evaluated power-ups are cached
 * after a successful store, and cleared by reset or by a failed store. The constructor registers
 * the postback sender and its check with the outbox.
 */
#include "app/core/PointsManager.h"

#include "app/core/AchievementValues.h"
#include "app/core/AppTelemetry.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/Outbox.h"
#include "common/RequestException.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace app {

namespace {

using PowerUpId = data::PowerUpRecord::Id;

constexpr std::int64_t kCountedDaySeconds = 5400;

struct Streak {
    PowerUpId id;
    std::size_t target;
    AchievementType award;
};

constexpr std::array<Streak, 3> kStreaks{{
    {PowerUpId::OneDay, 1, AchievementType::OneDayStreak},
    {PowerUpId::ThreeDays, 3, AchievementType::ThreeDaysStreak},
    {PowerUpId::SevenDays, 7, AchievementType::SevenDaysStreak},
}};

// Consecutive counted days from yesterday backwards, at most target.
std::size_t countStreak(const std::vector<std::chrono::seconds>& totals, std::size_t target) {
    if (target > totals.size()) return 0;
    std::size_t count = 0;
    while (count < target && totals[count].count() >= kCountedDaySeconds) ++count;
    return count;
}

std::string localTimeText(std::chrono::system_clock::time_point when) {
    const std::tm local = localTimeOf(when);
    char text[32];
    // The format writes 19 characters plus the terminator, which fits the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

PointsManager::AchievementValues achievementValuesOf(std::shared_ptr<ConfigurationProvider> provider) {
    utils::check_ptr(provider);
    // The provider is held, so values are read at each call and not copied once.
    return [provider = std::move(provider)](AchievementType type) {
        return provider->getAchievementValue(type);
    };
}

// Amounts come from the backend (prizes, offers, rates): nothing below zero or beyond 32 bits.
bool pointsInRange(double points) {
    // NaN, infinities and negatives fail; the upper bound is the uint32 maximum as a double.
    return std::isfinite(points) && points >= 0.0 &&
           points <= static_cast<double>(std::numeric_limits<std::uint32_t>::max());
}

// A stored postback can be sent as it stands: every value of its kind, the points within range
// (a damaged row, or one another program wrote, is refused). Logs the key and the fault, never
// the value.
bool postbackSendable(const nlohmann::json& postback) {
    const auto refused = [](const char* key, const char* fault) {
        LOG_ERROR << "Refused a stored postback: " << key << " " << fault;
        return false;
    };
    // Stops at the first fault, in this order: object, three texts, extra present, integer time,
    // then points that are numeric and in range.
    if (!postback.is_object()) return refused("payload", "is not an object");
    for (const char* key : {"configId", "userId", "reason"}) {
        const auto value = postback.find(key);
        if (value == postback.end() || !value->is_string()) return refused(key, "is not a text");
    }
    if (!postback.contains("extra")) return refused("extra", "is missing");
    const auto time = postback.find("time");
    if (time == postback.end() || !time->is_number_integer()) return refused("time", "is not a whole number");
    const auto points = postback.find("points");
    if (points == postback.end() || !points->is_number()) return refused("points", "is not a number");
    if (!pointsInRange(points->get<double>())) return refused("points", "is beyond the range of an award");
    return true;
}

}  // namespace

PointsManager::PointsManager(std::shared_ptr<ConfigurationProvider> provider,
                             std::shared_ptr<IUserDataRepository> repository_,
                             std::shared_ptr<AppTelemetry> telemetry_, std::shared_ptr<Outbox> outbox_)
    : PointsManager(achievementValuesOf(std::move(provider)), std::move(repository_),
                    rewardsTelemetryOf(std::move(telemetry_)), std::move(outbox_)) {}

PointsManager::PointsManager(AchievementValues values_, std::shared_ptr<IUserDataRepository> repository_,
                             std::shared_ptr<IRewardsTelemetry> telemetry_, std::shared_ptr<Outbox> outbox_,
                             EngineClock clock_)
    : achievementValues(std::move(values_)),
      repository(std::move(repository_)),
      telemetry(std::move(telemetry_)),
      outbox(std::move(outbox_)),
      clock(clock_ ? std::move(clock_) : systemEngineClock()) {
    if (!achievementValues) throw std::invalid_argument("No achievement values");
    utils::check_ptr(repository);
    utils::check_ptr(telemetry);
    utils::check_ptr(outbox);
    // The sender holds telemetry by shared pointer and runs on the outbox's worker;
    // postbackSendable runs on the main thread before an attempt.
    outbox->setSender(
        Outbox::kPostback,
        [sender = telemetry](const nlohmann::json& postback, const std::string& idempotencyKey) {
            return sender->sendPostback(postback, idempotencyKey);
        },
        postbackSendable);
}

PointsManager::~PointsManager() = default;

bool PointsManager::addPoints(data::UserData& user, AchievementType kind, std::uint32_t sessionId,
                              ExtraData extra, double amount, const Alongside& alongside) {
    if (!user.isComplete()) {
        LOG_WARNING << "No active user to assign points";
        return false;
    }
    const data::Partner partner = repository->getPartner(user.PartnerId);
    // An amount of 0 means the award's value times the partner's rate, so rate 2 and value 50 give
    // 100; a nonzero amount is paid as given.
    const double points = amount == 0.0 ? partner.PointRate * achievementValues(kind) : amount;
    if (!pointsInRange(points)) {
        LOG_ERROR << "Refused to assign points out of range: " << points;
        return false;
    }
    const std::string reason = AchievementToString(kind);
    if (points == 0.0) {
        LOG_WARNING << "No points to assign for " << reason;
        // With nothing to award, alongside still runs in a transaction of its own, and its result
        // is returned.
        return !alongside || repository->atomically(alongside);
    }

    nlohmann::json extraJson = nlohmann::json::object();
    for (auto& [key, value] : extra) extraJson[key] = std::move(value);
    const nlohmann::json postback = {{"configId", partner.PostbackId},
                                     {"userId", user.UserName},
                                     {"points", points},
                                     {"reason", reason},
                                     {"extra", std::move(extraJson)},
                                     {"time", unixMillisecondsOf(clock())}};
    // A copy takes the award, so the caller's user changes only once the transaction is stored.
    data::UserData awarded = user;
    awarded.Points += points;
    // The user's total, the session's points and the postback go together or not at all, so an award
    // is neither lost nor, on a later try, paid twice.
    const bool stored = repository->atomically([&] {
        if (!repository->updateUser(awarded)) return false;
        // A session id of 0 is logged, but the award is still stored without session points.
        if (sessionId == 0) {
            LOG_WARNING << "There was a problem assigning points to the session " << sessionId;
        } else if (repository->addSessionPoints(sessionId, points) == 0.0) {
            LOG_WARNING << "There was a problem assigning points to the session " << sessionId;
            return false;
        }
        return outbox->add(Outbox::kPostback, user.ID, postback) && (!alongside || alongside());
    });
    if (!stored) {
        LOG_ERROR << "Failed to store the award: " << reason;
        return false;
    }
    user.Points = awarded.Points;
    outbox->deliver();
    return true;
}

data::PowerUpsInfo PointsManager::updatePowerUpsProgress(data::UserData& user, std::uint32_t sessionId) {
    if (!user.isComplete()) return {};
    data::PowerUpsInfo records = repository->fetchPowerUps(user.ID);
    const std::vector<std::chrono::seconds> totals =
        repository->getTotalActiveTimePerDayForLast7Days(user.ID);

    bool stored = true;
    // Without the daily totals (a failed read) the stored progress is kept as it is.
    if (!totals.empty()) {
        data::PowerUpsInfo evaluated = records;
        std::vector<AchievementType> reached;
        for (const Streak& streak : kStreaks) {
            const auto found = evaluated.find(streak.id);
            if (found == evaluated.end()) continue;
            data::PowerUpRecord& record = found->second;
            // A streak already at its target is skipped, so it is not reached and paid again.
            if (record.Progress == static_cast<double>(streak.target)) continue;
            // For example, seven totals starting 6000, 7000, 100 give one-day 1 (reached),
            // three-day 2 and seven-day 2.
            const std::size_t count = countStreak(totals, streak.target);
            record.Progress = static_cast<double>(count);
            if (count == streak.target) {
                reached.push_back(streak.award);
                record.AccomplishedAt = localTimeText(clock());
            }
        }
        // A streak is marked reached only together with its award: neither is paid again later nor
        // lost.
        data::UserData awarded = user;
        // Each nested addPoints works on the copy awarded, so every award adds to the total left
        // by the one before it.
        stored = repository->atomically([&] {
            if (!repository->updatePowerUps(evaluated)) return false;
            for (const AchievementType kind : reached)
                if (!addPoints(awarded, kind, sessionId, {}, 0.0)) return false;
            return true;
        });
        if (stored) {
            records = std::move(evaluated);
            user.Points = awarded.Points;
        } else {
            LOG_ERROR << "Failed to store the streaks; they are evaluated again later";
        }
    }

    double rate = repository->getPartner(user.PartnerId).PointRate;
    // A zero rate is shown as 1 only in the displayed rewards; addPoints with that rate awards
    // nothing.
    if (rate == 0.0) rate = 1.0;
    for (const Streak& streak : kStreaks) {
        // operator[] creates any record that fetchPowerUps did not return, so all three streaks
        // always get a reward.
        records[streak.id].Reward = achievementValues(streak.award) * rate;
    }
    if (stored) {
        powerUps = records;
    } else {
        // Dropping the cache makes the next getPowerUpsInfo evaluate again.
        powerUps.reset();
    }
    return records;
}

data::PowerUpsInfo PointsManager::getPowerUpsInfo(data::UserData& user, std::uint32_t sessionId) {
    if (!user.isComplete()) return {};
    if (!powerUps) return updatePowerUpsProgress(user, sessionId);
    return *powerUps;
}

void PointsManager::reset() {
    // The next getPowerUpsInfo for a complete user reads and evaluates from the repository again.
    powerUps.reset();
}

}  // namespace app
