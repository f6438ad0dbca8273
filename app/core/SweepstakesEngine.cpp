#include "app/core/SweepstakesEngine.h"

#include "app/core/AppTelemetry.h"
#include "common/RequestException.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace app {

SweepstakesEngine::SweepstakesEngine(data::EntriesRate rate_, std::unique_ptr<SweepstakesApi> api_,
                                     std::shared_ptr<ISweepstakeDataStore> store_,
                                     std::shared_ptr<AppTelemetry> telemetry_)
    : SweepstakesEngine(rate_, std::move(api_), std::move(store_), rewardsTelemetryOf(std::move(telemetry_)),
                        systemEngineClock()) {}

SweepstakesEngine::SweepstakesEngine(data::EntriesRate rate_, std::unique_ptr<SweepstakesApi> api_,
                                     std::shared_ptr<ISweepstakeDataStore> store_,
                                     std::shared_ptr<IRewardsTelemetry> telemetry_, EngineClock clock_)
    : rate(rate_),
      api(std::move(api_)),
      store(std::move(store_)),
      telemetry(std::move(telemetry_)),
      clock(clock_ ? std::move(clock_) : systemEngineClock()) {
    utils::check_ptr(api);
    utils::check_ptr(store);
    syncSweepstake();
    if (!current.isValid()) {
        LOG_ERROR << "Failed to get active sweepstake";
    }
}

SweepstakesEngine::~SweepstakesEngine() = default;

void SweepstakesEngine::reportFailure(const common::RequestException& error) {
    if (telemetry) telemetry->sendExternal(error);
}

void SweepstakesEngine::syncSweepstake() {
    const std::int64_t now = unixSecondsOf(clock());
    if (now < current.end_ts) {
        LOG_DEBUG << "Skip sweepstakes sync";
        return;
    }
    // A backend that still lists the ended sweepstake first is asked again only after a while.
    if (current.isValid() && endedSyncId == current.id && now - endedSyncAt < kEndedSyncIntervalSeconds) {
        LOG_DEBUG << "Skip sweepstakes sync";
        return;
    }
    if (current.isValid()) {
        endedSyncId = current.id;
        endedSyncAt = now;
    }
    try {
        const data::Sweepstake first = api->getPromotions().at(0);
        if (store->registerSweepstake(first)) current = first;
    } catch (const common::RequestException& error) {
        reportFailure(error);
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to sync sweepstakes: " << error.what();
    }
}

bool SweepstakesEngine::joinSweepstake(const data::UserData& user) {
    try {
        if (store->getUserSweepstakes(user.ID).first == current.id) {
            LOG_INFO << "User already joined the sweepstake";
            return true;
        }
        api->joinSweepstake(user.UserName, user.PartnerId, current.id);
        return true;
    } catch (const common::RequestException& error) {
        reportFailure(error);
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to join sweepstake: " << error.what();
    }
    return false;
}

bool SweepstakesEngine::init(const data::UserData& user) {
    syncSweepstake();
    if (!current.isValid()) {
        LOG_ERROR << "Cannot init sweepstake: invalid sweepstake ID";
        return false;
    }
    if (!user.isComplete()) {
        LOG_ERROR << "Cannot init sweepstake: invalid user";
        return false;
    }
    if (!joinSweepstake(user)) return false;
    entriesRow = store->createEntries(user.ID, current.id);
    entriesSweepstakeId = entriesRow != 0 ? current.id : std::string();
    return entriesRow != 0;
}

bool SweepstakesEngine::calculateEntries(std::int64_t seconds, const data::UserData& user,
                                         std::uint32_t sessionId) {
    if (!current.isValid() || entriesRow == 0) {
        LOG_DEBUG << "Skip adding entries. Not initialized";
        return false;
    }
    if (!user.isComplete()) {
        LOG_DEBUG << "Skip adding entries, user is invalid";
        return false;
    }
    // A sync found the next sweepstake running: the user takes part in it from this tick on.
    if (entriesSweepstakeId != current.id && unixSecondsOf(clock()) < current.end_ts && !init(user)) {
        LOG_DEBUG << "Skip adding entries. Not initialized";
        return false;
    }
    // A rate without a period, or time that went backwards, earns nothing.
    std::uint64_t earned = 0;
    if (rate.updateSec > 0 && seconds > 0)
        earned = static_cast<std::uint64_t>(seconds / rate.updateSec) * rate.count;
    if (earned > std::numeric_limits<std::uint32_t>::max()) {
        LOG_ERROR << "Refused entries beyond range for time " << seconds;
        return false;
    }
    const auto entries = static_cast<std::uint32_t>(earned);
    if (entries == 0) {
        LOG_DEBUG << "No entries creadited for time " << seconds;
        return false;
    }
    try {
        if (store->addEntries(entriesRow, entries, sessionId) == 0) {
            LOG_DEBUG << "Failed to update user entries";
            return false;
        }
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to update local entries: " << error.what();
        return false;
    }
    try {
        api->addEntries(current.id, AddEntriesRequest{user.UserName, user.PartnerId, "Active time", entries});
    } catch (const common::RequestException& error) {
        reportFailure(error);
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to add entries: " << error.what();
    }
    return true;
}

data::Sweepstake SweepstakesEngine::checkWinner(const data::UserData& user) {
    if (!user.isComplete()) {
        LOG_DEBUG << "Cannot check winner: invalid user";
        return {};
    }
    const std::string previous = store->getUserSweepstakes(user.ID).second;
    if (previous.empty()) {
        LOG_DEBUG << "Skip checking winner. No preivous sweepstake";
        return {};
    }
    bool won = false;
    try {
        won = api->checkWinner(user.UserName, user.PartnerId, previous);
    } catch (const common::RequestException& error) {
        reportFailure(error);
    } catch (const std::exception& error) {
        LOG_ERROR << "Failed to check winner: " << error.what();
    }
    if (!won) return {};
    if (!store->setUserWonSweepstake(user.ID, previous)) {
        LOG_DEBUG << "Failed to store won status";
        return {};
    }
    data::Sweepstake sweepstake = store->getSweepstake(previous);
    if (!sweepstake.isValid()) {
        LOG_FATAL << "Failed to get info about last sweepstake. Corrupted data";
    }
    return sweepstake;
}

data::Sweepstake SweepstakesEngine::getSweepstake(const data::UserData& user) {
    // Only looks for the next sweepstake; the user's entries row for it comes with the next tick.
    if (current.isValid() && unixSecondsOf(clock()) >= current.end_ts && user.isComplete()) syncSweepstake();
    return store->getSweepstake(current.id);
}

data::EntriesRate SweepstakesEngine::getEntriesRate() const {
    return rate;
}

void SweepstakesEngine::reset() {
    entriesRow = 0;
    entriesSweepstakeId.clear();
}

}  // namespace app
