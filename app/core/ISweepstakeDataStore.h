#pragma once

#include "app/core/data/HeldEntries.h"
#include "app/core/data/Sweepstake.h"
#include "app/core/data/UserEntries.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

// Sweepstakes and their entries. No operation raises.
class ISweepstakeDataStore {
public:
    virtual ~ISweepstakeDataStore() = default;

    // As IUserDataRepository::atomically: what body stored is kept only when it answers true.
    virtual bool atomically(const std::function<bool()>& body) = 0;

    // False for an invalid record or a failed store.
    virtual bool registerSweepstake(data::Sweepstake sweepstake) = 0;
    // The empty record when unknown.
    virtual data::Sweepstake getSweepstake(const std::string& sweepstakeId) = 0;
    // The new entries row id; 0 when none was made.
    virtual std::uint32_t createEntries(std::uint32_t userId, const std::string& sweepstakeId) = 0;
    // The row's entries after the addition; 0 when nothing was added.
    virtual std::uint32_t addEntries(std::uint32_t entriesId, std::uint32_t entries, std::uint32_t sessionId) = 0;
    virtual data::UserEntries getUserEntries(std::uint32_t userId) = 0;
    // The user's two latest sweepstakes not won by that user, latest first; empty texts where none.
    virtual std::pair<std::string, std::string> getUserSweepstakes(std::uint32_t userId) = 0;
    // True when the user's won sweepstake is now that id.
    virtual bool setUserWonSweepstake(std::uint32_t userId, const std::string& sweepstakeId) = 0;

    // Keeps the seconds of a tick whose entries wait for the user's join; a user who holds
    // maxRows already has them added to the latest. False when not stored.
    virtual bool holdEntries(std::uint32_t userId, std::uint32_t sessionId, std::int64_t seconds,
                             std::size_t maxRows) = 0;
    // The user's held ticks folded into one: the latest row and its session, and their time, bounded
    // by the active time of the user's sessions (what is beyond it is refused and logged). None when
    // nothing is held.
    virtual std::optional<data::HeldEntries> getHeldEntries(std::uint32_t userId) = 0;
    // Removes the user's held ticks up to that row; true when some are gone now.
    virtual bool removeHeldEntries(std::uint32_t userId, std::int64_t upToId) = 0;
};

}  // namespace app
