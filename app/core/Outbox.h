#pragma once

#include "app/core/BackendQueue.h"
#include "app/core/IOutboxStore.h"
#include "app/core/PostAttempt.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace common {
class RequestException;
}

namespace app {

// Backend posts that must reach the backend once: the entries of a tick and the postback of an
// award. Each is stored in the transaction of what it delivers, sent by the outbox's own worker one
// at a time, and its outcome brought back to the main thread:
// - taken (200): removed;
// - not sent at all (no connection): pending, sent again with the next delivery;
// - answered otherwise: entries are sent again when the backend may take them later (5xx, 408,
//   429, 401, 403), else kept as refused; a postback is never sent twice, so it is refused;
// - sent without an answer (a time-out), or on its way when the program ended: unknown, kept and
//   never sent again, since the backend may have applied it.
// Main thread only, except the senders.
class Outbox {
  public:
    static constexpr const char* kEntries = "entries";
    static constexpr const char* kPostback = "postback";

    // Runs on the outbox's worker; thread-safe.
    using Sender = std::function<PostAttempt(const nlohmann::json& payload)>;
    // A failed attempt ("External" event).
    using Report = std::function<void(const common::RequestException& failure)>;

    Outbox(std::shared_ptr<IOutboxStore> store, std::shared_ptr<IBackendQueue> worker);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void setSender(const std::string& kind, Sender sender);
    void setReport(Report report);

    // Stores a pending post; inside the transaction of what it delivers. False when not stored.
    bool add(const std::string& kind, std::uint32_t userId, const nlohmann::json& payload);
    // Sends the pending posts, once the current transaction has ended. A kind whose post was not
    // taken waits for the next call.
    void deliver();
    // Posts an earlier run left on their way become unknown; once, before the first delivery.
    void recover();
    // Until open, deliver only notes that there is work (start-up sends once the configuration is
    // known).
    void open();
    // No attempt starts after this (shutdown); the one on its way still answers.
    void close();
    // An attempt is on its way.
    bool busy() const { return inFlight; }

  private:
    void schedule();
    void next();
    void finish(const data::OutboxPost& post, const PostAttempt& attempt);
    void report(const PostAttempt& attempt);

    std::shared_ptr<IOutboxStore> store;
    std::shared_ptr<IBackendQueue> worker;
    std::map<std::string, Sender> senders;
    Report reportFailure;
    // Continuations hold it weakly: none runs after the outbox is gone.
    std::shared_ptr<Outbox*> self = std::make_shared<Outbox*>(this);
    bool opened = false;
    bool closed = false;
    bool scheduled = false;
    bool inFlight = false;
    // A delivery was asked for since the round began: the next round starts from the beginning.
    bool wanted = false;
    // The round so far: the last post attempted and the kinds that wait for the next round.
    std::int64_t cursor = 0;
    std::set<std::string> waiting;
    bool allWaiting = false;
};

}  // namespace app
