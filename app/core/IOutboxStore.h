#pragma once

#include "app/core/data/OutboxPost.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

// Backend posts not delivered yet. No operation raises; main thread only.
class IOutboxStore {
  public:
    virtual ~IOutboxStore() = default;

    // The new pending post's id; 0 on failure. Called inside the transaction of what it delivers.
    virtual std::int64_t addOutboxPost(const std::string& kind, std::uint32_t userId,
                                       const std::string& payload, const std::string& idempotencyKey) = 0;
    // The oldest pending post after afterId, of that kind unless kind is empty. A post stored
    // without a key (by a program that made none) gets newKey's in the transaction that reads it;
    // its key stays empty when the store refused it.
    virtual std::optional<data::OutboxPost> nextPendingOutboxPost(
        std::int64_t afterId, const std::string& kind, const std::function<std::string()>& newKey) = 0;
    // The ids and kinds of the pending posts after afterId, oldest first; nothing when the store
    // could not read them.
    virtual std::optional<std::vector<std::pair<std::int64_t, std::string>>> pendingOutboxPosts(
        std::int64_t afterId) = 0;
    // The pending post of that id; nothing when there is none, or the store could not read it. Its
    // key is given as nextPendingOutboxPost gives it.
    virtual std::optional<data::OutboxPost> pendingOutboxPost(std::int64_t id,
                                                              const std::function<std::string()>& newKey) = 0;
    // True when the post now has that state.
    virtual bool setOutboxPostState(std::int64_t id, data::OutboxPost::State state) = 0;
    virtual bool removeOutboxPost(std::int64_t id) = 0;
    // Removes the posts whose outcome is final, delivered or refused for good, all or none; inside
    // the caller's transaction, or in one of its own. True when the store took it.
    virtual bool settleOutboxPosts(const std::vector<std::int64_t>& delivered,
                                   const std::vector<std::int64_t>& refused) = 0;
    // Posts that an earlier run left Sending are settled: they leave the store, with those whose
    // outcome an earlier program kept (Unknown, Refused); how many were Sending. -1 on failure.
    virtual std::int64_t markInterruptedOutboxPosts() = 0;
    // Every post kept, oldest first.
    virtual std::vector<data::OutboxPost> getOutboxPosts() = 0;
};

}  // namespace app
