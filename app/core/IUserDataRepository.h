#pragma once

#include "app/core/data/Partner.h"
#include "app/core/data/PowerUpsInfo.h"
#include "app/core/data/Session.h"
#include "app/core/data/UserData.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace app {

// Users, sessions, streak power-ups and partners. No operation raises: failures are logged and
// answered with the neutral result.
class IUserDataRepository {
public:
    virtual ~IUserDataRepository() = default;

    // Runs body in one transaction: what it stored is kept only when it answers true (and the
    // commit succeeds). Calls nest; an inner one that fails leaves it to the outer one. False
    // when nothing was kept.
    virtual bool atomically(const std::function<bool()>& body) = 0;
    // True inside atomically's body.
    virtual bool inTransaction() const = 0;

    // The new session id; 0 on failure.
    virtual std::uint32_t createSession(std::uint32_t userId) = 0;
    // The session's active time after the addition; 0 when nothing was added.
    virtual std::chrono::seconds addSessionActiveTime(std::uint32_t sessionId, std::chrono::seconds time) = 0;
    // The session's points after the addition; 0.0 when nothing was added.
    virtual double addSessionPoints(std::uint32_t sessionId, double points) = 0;
    // The signed-in user's latest session; ID 0 when none.
    virtual data::Session getLastUserSession(std::uint32_t userId) = 0;
    // Every session that started at or after the instant (Unix seconds), on the local clock.
    virtual std::vector<data::Session> selectSessions(std::int64_t start) = 0;
    virtual std::uint32_t getSessionsCount() = 0;
    // The new user; ID 0 on failure.
    virtual data::UserData registerUser(const std::string& userName, const std::string& partnerId) = 0;
    // ID 0 when unknown; Status is always 1.
    virtual data::UserData getUser(std::string userName, std::string partnerId) = 0;
    // Each user's name and status with its partner's id and title.
    virtual std::vector<std::pair<data::UserData, data::Partner>> getUsers() = 0;
    // True when the session now belongs to the user.
    virtual bool updateUserSession(std::uint32_t userId, std::uint32_t sessionId) = 0;
    // The signed-in user with the most recent session; ID 0 when none.
    virtual data::UserData getLastActiveUser() = 0;
    virtual std::uint32_t getUsersCount() = 0;
    // Seven daily totals, yesterday first; empty on failure.
    virtual std::vector<std::chrono::seconds> getTotalActiveTimePerDayForLast7Days(const std::uint32_t& userId) = 0;
    virtual data::PowerUpsInfo fetchPowerUps(const std::uint32_t& userId) = 0;
    // All three streaks or none; false when nothing was stored.
    virtual bool updatePowerUps(data::PowerUpsInfo powerUps) = 0;
    // Stores Status and Points; true when the user's row was updated.
    virtual bool updateUser(const data::UserData& user) = 0;
    // The default record when unknown.
    virtual data::Partner getPartner(const std::string& partnerId) = 0;
    virtual std::vector<data::Partner> getAllPartners(bool isActive, bool defaultFirst) = 0;
    // Writes the whole list or, on a failure, nothing; true when written.
    virtual bool insertPartners(std::vector<data::Partner> partners) = 0;
};

}  // namespace app
