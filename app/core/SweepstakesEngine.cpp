#include "app/core/SweepstakesEngine.h"

#include "app/core/AppTelemetry.h"
#include "app/core/Outbox.h"
#include "common/RequestException.h"
#include "platform/log/Log.h"
#include "utils/Exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace app {

namespace {

// A request's outcome as it reaches the main thread: its value, the refusal to report, or the text
// of another failure (a malformed reply).
template <typename Value>
struct Reply {
    std::optional<Value> value;
    std::optional<common::RequestException> refused;
    std::string error;
};

// A stored entries post as it is sent. None when a value is missing, of another kind or beyond
// its range (a damaged row, or one another program wrote): such a post is refused, never sent
// wrapped. Logs the key and the fault, never the value.
std::optional<std::pair<std::string, AddEntriesRequest>> readEntriesPost(const nlohmann::json& post) {
    const auto refused = [](const char* key, const char* fault) {
        LOG_ERROR << "Refused a stored entries post: " << key << " " << fault;
        return std::nullopt;
    };
    if (!post.is_object()) return refused("payload", "is not an object");
    std::map<std::string, std::string> texts;
    for (const char* key : {"promotionId", "userName", "partnerId", "description"}) {
        const auto value = post.find(key);
        if (value == post.end() || !value->is_string()) return refused(key, "is not a text");
        texts[key] = value->get<std::string>();
    }
    // A count of entries, as storeEntries makes it.
    const auto points = post.find("points");
    if (points == post.end() || !points->is_number_integer())
        return refused("points", "is not a whole number");
    if (!points->is_number_unsigned() ||
        points->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return refused("points", "is beyond the range of an entries count");
    return std::make_pair(texts["promotionId"],
                          AddEntriesRequest{texts["userName"], texts["partnerId"], texts["description"],
                                            points->get<std::uint32_t>()});
}

Outbox::Sender entriesSender(std::shared_ptr<SweepstakesApi> api) {
    return [api = std::move(api)](const nlohmann::json& post, const std::string& idempotencyKey) {
        // The outbox checked it before: a post that cannot be read never gets here.
        auto [promotionId, request] = readEntriesPost(post).value();
        return api->postEntries(promotionId, std::move(request), idempotencyKey);
    };
}

bool entriesSendable(const nlohmann::json& post) {
    return readEntriesPost(post).has_value();
}

// Runs ask on the requests queue and take with its outcome on the main thread, while the engine
// lives (alive).
template <typename Value>
void ask(IBackendQueue& queue, const std::shared_ptr<void>& alive, std::function<Value()> request,
         std::function<void(Reply<Value>)> take) {
    const bool queued = queue.submit([request = std::move(request), take, weak = std::weak_ptr<void>(alive)] {
        Reply<Value> reply;
        try {
            reply.value = request();
        } catch (const common::RequestException& refused) {
            reply.refused = refused;
        } catch (const std::exception& error) {
            reply.error = error.what();
        }
        return IBackendQueue::Continuation([weak, take, reply = std::move(reply)] {
            if (weak.lock()) take(reply);
        });
    });
    if (!queued) {
        Reply<Value> reply;
        reply.error = "the program is ending";
        take(reply);
    }
}

}  // namespace

SweepstakesEngine::SweepstakesEngine(data::EntriesRate rate_, std::unique_ptr<SweepstakesApi> api_,
                                     std::shared_ptr<ISweepstakeDataStore> store_,
                                     std::shared_ptr<AppTelemetry> telemetry_,
                                     std::shared_ptr<IBackendQueue> requests_,
                                     std::shared_ptr<Outbox> outbox_)
    : SweepstakesEngine(rate_, std::move(api_), std::move(store_), rewardsTelemetryOf(std::move(telemetry_)),
                        std::move(requests_), std::move(outbox_), systemEngineClock()) {}

SweepstakesEngine::SweepstakesEngine(data::EntriesRate rate_, std::unique_ptr<SweepstakesApi> api_,
                                     std::shared_ptr<ISweepstakeDataStore> store_,
                                     std::shared_ptr<IRewardsTelemetry> telemetry_,
                                     std::shared_ptr<IBackendQueue> requests_,
                                     std::shared_ptr<Outbox> outbox_, EngineClock clock_)
    : rate(rate_),
      api(std::move(api_)),
      store(std::move(store_)),
      telemetry(std::move(telemetry_)),
      requests(std::move(requests_)),
      outbox(std::move(outbox_)),
      clock(clock_ ? std::move(clock_) : systemEngineClock()) {
    utils::check_ptr(api);
    utils::check_ptr(store);
    utils::check_ptr(requests);
    utils::check_ptr(outbox);
    outbox->setSender(Outbox::kEntries, entriesSender(api), entriesSendable);
    syncSweepstake();
}

SweepstakesEngine::~SweepstakesEngine() = default;

void SweepstakesEngine::setApi(std::unique_ptr<SweepstakesApi> next) {
    utils::check_ptr(next);
    api = std::move(next);
    outbox->setSender(Outbox::kEntries, entriesSender(api), entriesSendable);
}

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
    if (current.isValid() && endedSyncId == current.id && now - endedSyncAt < endedSyncWait) {
        LOG_DEBUG << "Skip sweepstakes sync";
        return;
    }
    if (syncing) return;
    askForNext(now, 0);
}

void SweepstakesEngine::askForNext(std::int64_t asOf, std::int64_t delayMs) {
    if (current.isValid()) {
        endedSyncWait = endedSyncId == current.id
                            ? std::min(endedSyncWait * 2, kEndedSyncIntervalSeconds)
                            : kFirstEndedSyncWaitSeconds;
        endedSyncId = current.id;
        endedSyncAt = asOf;
    }
    requestSync(delayMs);
}

void SweepstakesEngine::syncAtEnd() {
    const std::int64_t left = current.end_ts * 1000 - unixMillisecondsOf(clock());
    if (left <= 0) {
        syncSweepstake();
        return;
    }
    if (syncing || left > kDrawingLeadMilliseconds || endedSyncId == current.id) return;
    // Asked before its end, the backend would still name the ending sweepstake.
    askForNext(current.end_ts, left);
}

void SweepstakesEngine::requestSync(std::int64_t delayMs) {
    syncing = true;
    askedAt = unixSecondsOf(clock());
    ask<data::Sweepstake>(
        *requests, self,
        [client = api, delayMs] {
            if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return client->getPromotions().at(0);
        },
        [this](Reply<data::Sweepstake> reply) {
            syncing = false;
            if (reply.refused) reportFailure(*reply.refused);
            if (!reply.error.empty()) {
                LOG_ERROR << "Failed to sync sweepstakes: " << reply.error;
            }
            if (reply.value) takePromotions(*reply.value);
            if (firstSync && !current.isValid()) {
                LOG_ERROR << "Failed to get active sweepstake";
            }
            firstSync = false;
            continueInit();
            settleInit();
        });
}

void SweepstakesEngine::takePromotions(const data::Sweepstake& first) {
    if (store->registerSweepstake(first)) current = first;
}

void SweepstakesEngine::adoptStored(const data::UserData& user) {
    // The sweepstake the user took part in last is the backend's current one while it runs; the
    // backend is asked again only once it has ended.
    const std::string latest = store->getUserSweepstakes(user.ID).first;
    if (latest.empty()) return;
    const data::Sweepstake stored = store->getSweepstake(latest);
    if (stored.isValid() && unixSecondsOf(clock()) < stored.end_ts) current = stored;
}

bool SweepstakesEngine::init(const data::UserData& user) {
    sessionUser = user;
    ++generation;
    joining = false;
    if (!current.isValid() && user.isComplete()) adoptStored(user);
    syncSweepstake();
    if (!current.isValid()) {
        LOG_ERROR << "Cannot init sweepstake: invalid sweepstake ID";
        return false;
    }
    if (!user.isComplete()) {
        LOG_ERROR << "Cannot init sweepstake: invalid user";
        return false;
    }
    // An ended sweepstake waits for the backend's answer, which may name the next one.
    if (syncing && unixSecondsOf(clock()) >= current.end_ts) return false;
    if (!join(user)) return false;
    storeHeld();
    return true;
}

void SweepstakesEngine::continueInit() {
    if (!sessionUser || !sessionUser->isComplete() || !current.isValid() || joining || syncing) return;
    const bool running = unixSecondsOf(clock()) < current.end_ts;
    if ((entriesRow == 0 || (entriesSweepstakeId != current.id && running)) && join(*sessionUser))
        storeHeld();
}

bool SweepstakesEngine::join(const data::UserData& user) {
    if (store->getUserSweepstakes(user.ID).first == current.id) {
        LOG_INFO << "User already joined the sweepstake";
        return createRow(user);
    }
    joining = true;
    askedAt = unixSecondsOf(clock());
    const std::string sweepstakeId = current.id;
    ask<bool>(
        *requests, self,
        [client = api, user, sweepstakeId] {
            client->joinSweepstake(user.UserName, user.PartnerId, sweepstakeId);
            return true;
        },
        [this, joinedGeneration = generation, sweepstakeId](Reply<bool> reply) {
            if (reply.refused) reportFailure(*reply.refused);
            if (!reply.error.empty()) {
                LOG_ERROR << "Failed to join sweepstake: " << reply.error;
            }
            joined(joinedGeneration, sweepstakeId, reply.value.has_value());
        });
    return false;
}

void SweepstakesEngine::joined(std::uint64_t joinedGeneration, const std::string& sweepstakeId, bool ok) {
    // An answer for an init that was replaced (another user, a reset) changes nothing.
    if (joinedGeneration != generation) return;
    joining = false;
    if (ok && sessionUser && sweepstakeId == current.id && createRow(*sessionUser)) storeHeld();
    settleInit();
}

void SweepstakesEngine::settleInit() {
    if (joining || syncing || !deferredWinCheck) return;
    WinCheck check = std::move(*deferredWinCheck);
    deferredWinCheck.reset();
    checkWinner(check.user, std::move(check.won));
}

bool SweepstakesEngine::createRow(const data::UserData& user) {
    const std::uint32_t row = store->createEntries(user.ID, current.id);
    if (row == 0) return false;
    entriesRow = row;
    entriesSweepstakeId = current.id;
    return true;
}

bool SweepstakesEngine::awaitsAnswer(const data::UserData& user) const {
    const bool ended = unixSecondsOf(clock()) >= current.end_ts;
    return sessionUser && sessionUser->ID == user.ID && (joining || (syncing && ended));
}

bool SweepstakesEngine::waitsForJoin(const data::UserData& user) const {
    // A backend that was late or away, or a store that refused the row, holds the entries until
    // the user takes part, instead of earning nothing for the rest of the run.
    return awaitsAnswer(user) ||
           (sessionUser && sessionUser->ID == user.ID && sessionUser->isComplete() && entriesRow == 0);
}

void SweepstakesEngine::afterTick(Entries entries) {
    if (entries == Entries::Held) askAgain();
    // The store takes writes again: what it refused to credit before goes in now, not at the
    // next join.
    if ((entries == Entries::Stored || entries == Entries::None) && heldRefused) storeHeld();
}

void SweepstakesEngine::askAgain() {
    if (!sessionUser || !sessionUser->isComplete() || entriesRow != 0 || joining || syncing) return;
    const std::int64_t now = unixSecondsOf(clock());
    const std::int64_t interval = rate.updateSec > 0 ? rate.updateSec : 1;
    if (askedAt && now >= *askedAt && now - *askedAt < interval) return;
    if (!current.isValid() || now >= current.end_ts) {
        // The answer joins the user (continueInit); bounded by the interval above, not by the
        // wait for an ended sweepstake listed first again.
        askForNext(now, 0);
        return;
    }
    if (join(*sessionUser)) storeHeld();
}

void SweepstakesEngine::storeHeld() {
    heldRefused = false;
    if (!sessionUser || entriesRow == 0) return;
    const data::UserData user = *sessionUser;
    const std::optional<data::HeldEntries> held = store->getHeldEntries(user.ID);
    if (!held) return;
    // Removed with their crediting: a later join finds them gone, whichever run it is in, and a
    // credit the store refuses keeps them.
    Entries stored = Entries::Failed;
    const bool credited = store->atomically([&] {
        if (!store->removeHeldEntries(user.ID, held->ID)) return false;
        stored = storeEntries(held->Seconds, user, held->SessionId);
        // Time that earns nothing at this rate is not kept either.
        return stored == Entries::Stored || stored == Entries::None;
    });
    // Held again: the sweepstake changed meanwhile, and the next join credits them.
    if (credited || stored == Entries::Held) return;
    heldRefused = true;
    LOG_ERROR << "Failed to credit held entries; they are credited at the next tick the store takes";
}

bool SweepstakesEngine::calculateEntries(std::int64_t seconds, const data::UserData& user,
                                         std::uint32_t sessionId) {
    const Entries stored = storeEntries(seconds, user, sessionId);
    afterTick(stored);
    return stored == Entries::Stored;
}

std::uint64_t SweepstakesEngine::entriesFor(std::int64_t seconds) const {
    // A rate without a period, or time that went backwards, earns nothing.
    if (rate.updateSec <= 0 || seconds <= 0) return 0;
    return static_cast<std::uint64_t>(seconds / rate.updateSec) * rate.count;
}

SweepstakesEngine::Entries SweepstakesEngine::storeEntries(std::int64_t seconds, const data::UserData& user,
                                                           std::uint32_t sessionId) {
    const bool initialized = current.isValid() && entriesRow != 0;
    if (!initialized && !waitsForJoin(user)) {
        LOG_DEBUG << "Skip adding entries. Not initialized";
        return Entries::None;
    }
    if (!user.isComplete()) {
        LOG_DEBUG << "Skip adding entries, user is invalid";
        return Entries::None;
    }
    const std::uint64_t earned = entriesFor(seconds);
    if (earned > std::numeric_limits<std::uint32_t>::max()) {
        LOG_ERROR << "Refused entries beyond range for time " << seconds;
        return Entries::None;
    }
    const auto entries = static_cast<std::uint32_t>(earned);
    if (entries == 0) {
        LOG_DEBUG << "No entries creadited for time " << seconds;
        return Entries::None;
    }
    // The row is the session user's: a tick of another user, stored at the end of their run, is
    // held for their own next join instead.
    const bool othersTick = sessionUser && sessionUser->ID != user.ID;
    // A sync found the next sweepstake running: the user takes part in it from this tick on.
    if (initialized && !othersTick && entriesSweepstakeId != current.id &&
        unixSecondsOf(clock()) < current.end_ts && !waitsForJoin(user)) {
        sessionUser = user;
        ++generation;
        join(user);
    }
    if (!initialized || othersTick || (entriesSweepstakeId != current.id && waitsForJoin(user))) {
        // Only whole periods earn; kept in the store, so neither an exit nor a kill loses them.
        const std::int64_t whole = seconds / rate.updateSec * rate.updateSec;
        if (!store->holdEntries(user.ID, sessionId, whole, kMaxHeldTicks)) {
            LOG_ERROR << "Failed to hold the entries of a tick: the store refused them";
            return Entries::Failed;
        }
        return Entries::Held;
    }

    // Posted for the sweepstake the entries are credited to here.
    const nlohmann::json post = {{"promotionId", entriesSweepstakeId},
                                 {"userName", user.UserName},
                                 {"partnerId", user.PartnerId},
                                 {"description", "Active time"},
                                 {"points", entries}};
    // The entries and their post are stored together: what is shown as tickets reaches the backend.
    const bool stored = store->atomically([&] {
        if (store->addEntries(entriesRow, entries, sessionId) == 0) {
            LOG_DEBUG << "Failed to update user entries";
            return false;
        }
        return outbox->add(Outbox::kEntries, user.ID, post);
    });
    if (!stored) {
        LOG_ERROR << "Failed to update local entries: the store refused them";
        return Entries::Failed;
    }
    outbox->deliver();
    return Entries::Stored;
}

void SweepstakesEngine::checkWinner(const data::UserData& user,
                                    std::function<void(const std::string& sweepstakeId)> won) {
    if (!user.isComplete()) {
        LOG_DEBUG << "Cannot check winner: invalid user";
        return;
    }
    // The previous sweepstake is known once the user has joined the current one.
    if (awaitsAnswer(user)) {
        deferredWinCheck = WinCheck{user, std::move(won)};
        return;
    }
    const std::string previous = store->getUserSweepstakes(user.ID).second;
    if (previous.empty()) {
        LOG_DEBUG << "Skip checking winner. No preivous sweepstake";
        return;
    }
    ask<bool>(
        *requests, self,
        [client = api, user, previous] {
            return client->checkWinner(user.UserName, user.PartnerId, previous);
        },
        [this, previous, won = std::move(won)](Reply<bool> reply) {
            if (reply.refused) reportFailure(*reply.refused);
            if (!reply.error.empty()) {
                LOG_ERROR << "Failed to check winner: " << reply.error;
            }
            if (reply.value.value_or(false) && won) won(previous);
        });
}

std::optional<data::Sweepstake> SweepstakesEngine::storeWin(const data::UserData& user,
                                                            const std::string& sweepstakeId) {
    if (!store->setUserWonSweepstake(user.ID, sweepstakeId)) {
        LOG_DEBUG << "Failed to store won status";
        return std::nullopt;
    }
    data::Sweepstake sweepstake = store->getSweepstake(sweepstakeId);
    if (!sweepstake.isValid()) {
        LOG_FATAL << "Failed to get info about last sweepstake. Corrupted data";
    }
    return sweepstake;
}

data::Sweepstake SweepstakesEngine::getSweepstake(const data::UserData& user) {
    // Only looks for the next sweepstake; the user's entries row for it comes with its answer or
    // the next tick.
    if (current.isValid() && user.isComplete()) syncAtEnd();
    return store->getSweepstake(current.id);
}

data::EntriesRate SweepstakesEngine::getEntriesRate() const {
    return rate;
}

void SweepstakesEngine::reset() {
    entriesRow = 0;
    entriesSweepstakeId.clear();
    sessionUser.reset();
    deferredWinCheck.reset();
    joining = false;
    ++generation;
}

}  // namespace app
