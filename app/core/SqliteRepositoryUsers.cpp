// Users, sessions, streak power-ups and partners.
#include "app/core/SqliteRepository.h"

#include "app/core/RepositoryGuard.h"
#include "app/core/data/RecordTypeHandlers.h"

#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>

#include <array>

using namespace Poco::Data::Keywords;
using app::detail::guarded;
using app::detail::sqlInteger;

namespace app {
namespace {

// The session columns of the two session queries; `filter` is one of the fixed clauses below.
// Each session's entries are summed for that session alone (through its index), not for every
// session of the history and then joined: NULL where it has none, as with a join.
std::string sessionQuery(std::string_view filter) {
    // The filter is appended inside the subquery, so it can use Session columns, ORDER BY and
    // LIMIT before any entries are summed. For example, filter "WHERE X" yields "... ON Users.ID =
    // Session.UserId WHERE X) as Sessions".
    std::string sql =
        "SELECT Sessions.ID, Sessions.StartedAt, Sessions.ActiveTime, Sessions.UserName, Sessions.Archived, "
        "Sessions.Points, Sessions.PartnerId, (SELECT sum(Entries.DailyEntries) FROM Entries "
        "WHERE Entries.SessionId = Sessions.ID) AS TotalEntries FROM (SELECT Session.*, Users.UserName, "
        "Users.PartnerId FROM Session INNER JOIN Users ON Users.ID = Session.UserId ";
    sql += filter;
    sql += ") as Sessions";
    return sql;
}

// Seven sums of active time side by side; window k is the local calendar day k days before today.
std::string activeTimePerDayQuery() {
    // Holds the output column names in window order; window k uses kNames[k - 1].
    static constexpr std::array<const char*, 7> kNames{"Yesterday", "2DaysAgo", "3DaysAgo", "4DaysAgo",
                                                        "5DaysAgo",  "6DaysAgo", "7DaysAgo"};
    std::string sql = "SELECT";
    for (int k = 1; k <= 7; ++k) {
        // Window k spans from k days ago to k - 1 days ago, and for k = 1 the upper bound is
        // today. For example, k = 3 gives BETWEEN date('now', '-3 day', 'localtime') AND
        // date('now', '-2 day', 'localtime').
        const std::string upper =
            k == 1 ? "date('now', 'localtime')" : "date('now', '-" + std::to_string(k - 1) + " day', 'localtime')";
        // Puts a comma before every sum after the first.
        sql += k == 1 ? " " : ", ";
        // Every sum uses the same named placeholder :uid, so a single bind fills all seven.
        sql += "(SELECT SUM(ActiveTime) FROM Session WHERE UserId = :uid AND Archived = 0 AND StartedAt BETWEEN "
               "date('now', '-" +
               std::to_string(k) + " day', 'localtime') AND " + upper + ") AS \"" + kNames[k - 1] + "\"";
    }
    sql += ";";
    return sql;
}

}  // namespace

// Tries StartedAt at now plus 0, 1, … 60 seconds, which is 61 attempts in all. The last constraint
// violation is rethrown, so the guarded fallback of 0 is returned.
std::uint32_t SqliteRepository::createSession(std::uint32_t userId) {
    return guarded(APP_LOG_SITE, "Failed to create session: ", std::uint32_t{0}, [&] {
        // StartedAt is unique and counts whole seconds: a session that starts in the same second as
        // another (a sign-in right after start-up, a new day right after a start) takes the next
        // free second instead of failing, which would leave no session to credit.
        constexpr int kLaterSeconds = 60;
        for (int later = 0;; ++later) {
            // Reset on each attempt, so a failed insert leaves no stale id behind.
            std::uint32_t sessionId = 0;
            try {
                *session_ << "INSERT INTO Session (StartedAt, ActiveTime, UserId) VALUES (datetime('now', "
                             "'localtime', ? || ' seconds'), 0, ?) RETURNING ID;",
                    bind(std::to_string(later)), bind(sqlInteger(userId)), into(sessionId), now;
                return sessionId;
            } catch (const Poco::Data::SQLite::ConstraintViolationException&) {
                if (later == kLaterSeconds) throw;
            }
        }
    });
}

// Adds the seconds and returns the session's new total through RETURNING. The result is 0 seconds
// when the guarded body fails.
std::chrono::seconds SqliteRepository::addSessionActiveTime(std::uint32_t sessionId, std::chrono::seconds time) {
    const std::string message = "Failed to add session " + std::to_string(sessionId) + " active time: ";
    return guarded(APP_LOG_SITE, message, std::chrono::seconds{0}, [&] {
        const Poco::Int64 seconds = time.count();
        Poco::Int64 activeTime = 0;
        *session_ << "UPDATE Session SET ActiveTime = ActiveTime + ? WHERE ID = ? RETURNING ActiveTime;", bind(seconds),
            bind(sqlInteger(sessionId)), into(activeTime), now;
        return std::chrono::seconds{activeTime};
    });
}

// Adds the points and returns the session's new total through RETURNING. The result is 0.0 when
// the guarded body fails.
double SqliteRepository::addSessionPoints(std::uint32_t sessionId, double points) {
    const std::string message = "Failed to add session " + std::to_string(sessionId) + " points: ";
    return guarded(APP_LOG_SITE, message, 0.0, [&] {
        double total = 0.0;
        *session_ << "UPDATE Session SET Points = Points + ? WHERE ID = ? RETURNING Points;", bind(points),
            bind(sqlInteger(sessionId)), into(total), now;
        return total;
    });
}

// Picks the session with the highest ID among those of this user that satisfy Status = 1. The
// sessionQuery subquery applies the ORDER BY and LIMIT before the entries are summed.
data::Session SqliteRepository::getLastUserSession(std::uint32_t userId) {
    const std::string message = "Failed to get user " + std::to_string(userId) + " last session: ";
    return guarded(APP_LOG_SITE, message, data::Session{}, [&] {
        data::Session result;
        *session_ << sessionQuery("WHERE Session.UserId = ? AND Status = 1 ORDER BY Session.ID DESC LIMIT 1"),
            bind(sqlInteger(userId)), into(result), now;
        return result;
    });
}

// start is in Unix seconds. It is converted to local time because StartedAt is written with
// datetime('now', 'localtime').
std::vector<data::Session> SqliteRepository::selectSessions(std::int64_t start) {
    return guarded(APP_LOG_SITE, "Unable to select sessions: ", std::vector<data::Session>{}, [&] {
        std::vector<data::Session> sessions;
        const Poco::Int64 instant = start;
        *session_ << sessionQuery("WHERE startedAt >= datetime(?, 'unixepoch', 'localtime')"), bind(instant),
            into(sessions), now;
        return sessions;
    });
}

// Counts every session of every user.
std::uint32_t SqliteRepository::getSessionsCount() {
    return guarded(APP_LOG_SITE, "Failed to get sessions count: ", std::uint32_t{0}, [&] {
        std::uint32_t count = 0;
        *session_ << "SELECT count(*) FROM Session;", into(count), now;
        return count;
    });
}

// Stores the user and its three power-up rows in one savepoint. An empty name or partner returns a
// default UserData without touching the database.
data::UserData SqliteRepository::registerUser(const std::string& userName, const std::string& partnerId) {
    if (userName.empty() || partnerId.empty()) return {};
    data::UserData user;
    // A user row without its power-up rows could never be registered again nor earn streaks.
    atomically([&] {
        user = guarded(APP_LOG_SITE, "Failed to register user: ", data::UserData{}, [&] {
            std::uint32_t userId = 0;
            *session_ << "INSERT INTO Users (UserName, PartnerId, Points, ActiveSince) "
                         "VALUES (?, ?, 0.0, datetime('now', 'localtime')) RETURNING ID;",
                bind(userName), bind(partnerId), into(userId), now;
            // With no id there is nothing to attach the power-ups to. The default result makes the
            // lambda below return false, which rolls the savepoint back.
            if (userId == 0) return data::UserData{};
            *session_ << R"(INSERT INTO PowerUpsProgress (UserId, PowerUpId, Progress, AccomplishedAt)
                VALUES
                    (:uid, 1, 0.0, ''), -- 1-day streak
                    (:uid, 2, 0.0, ''), -- 3-days
                    (:uid, 3, 0.0, ''); -- 7-days
                )",
                bind(sqlInteger(userId)), now;
            data::UserData registered;
            registered.ID = userId;
            registered.UserName = userName;
            registered.PartnerId = partnerId;
            return registered;
        });
        // The savepoint is kept only when the guarded body produced a user id.
        return user.ID != 0;
    });
    // A default UserData with ID 0 tells the caller that registration did not happen.
    return user.ID != 0 ? user : data::UserData{};
}

// Looks the user up by the pair of name and partner; the same name under another partner is a
// different row.
data::UserData SqliteRepository::getUser(std::string userName, std::string partnerId) {
    if (userName.empty() || partnerId.empty()) return {};
    return guarded(APP_LOG_SITE, "Failed to get user: ", data::UserData{}, [&] {
        data::UserData user;
        *session_ << "SELECT ID, UserName, PartnerId, Points FROM Users WHERE UserName = ? AND PartnerId = ?",
            bind(userName), bind(partnerId), into(user.ID), into(user.UserName), into(user.PartnerId),
            into(user.Points), now;
        return user;
    });
}

// The inner join leaves out users whose PartnerId has no row in Partners. ID is set to 0 because
// the query does not read it.
std::vector<std::pair<data::UserData, data::Partner>> SqliteRepository::getUsers() {
    std::vector<std::pair<data::UserData, data::Partner>> users;
    guarded(APP_LOG_SITE, "", [&] {
        std::vector<std::string> names;
        std::vector<std::uint32_t> statuses;
        std::vector<std::string> partnerIds;
        std::vector<std::string> titles;
        *session_ << R"(
            SELECT UserName, Status, PartnerId, Title
            FROM Users
            INNER JOIN Partners ON Users.PartnerId = Partners.Id;
            )",
            into(names), into(statuses), into(partnerIds), into(titles), now;
        // The four vectors are filled column by column from the same result, so they have the same
        // length.
        for (std::size_t i = 0; i < names.size(); ++i) {
            data::UserData user;
            user.ID = 0;
            user.UserName = std::move(names[i]);
            user.Status = statuses[i];
            data::Partner partner;
            partner.Id = std::move(partnerIds[i]);
            partner.Title = std::move(titles[i]);
            users.emplace_back(std::move(user), std::move(partner));
        }
    });
    return users;
}

// Moves the session to the user. It returns false for a zero id without querying, and false when
// no session row changed.
bool SqliteRepository::updateUserSession(std::uint32_t userId, std::uint32_t sessionId) {
    if (userId == 0 || sessionId == 0) return false;
    return guarded(APP_LOG_SITE, "Failed to update user session: ", false, [&] {
        Poco::Data::Statement statement(*session_);
        statement << "UPDATE Session SET UserId = ? WHERE ID = ?;", bind(sqlInteger(userId)), bind(sqlInteger(sessionId));
        // A missing session changes nothing, which is not a success.
        return statement.execute() > 0;
    });
}

// SQLite takes bare columns next to MAX from the row that holds the maximum. The user fields
// therefore come from the user of the highest session ID among rows with Status = 1. lastSessionId
// only receives the MAX column.
data::UserData SqliteRepository::getLastActiveUser() {
    return guarded(APP_LOG_SITE, "Failed to get last active user: ", data::UserData{}, [&] {
        data::UserData user;
        std::uint32_t lastSessionId = 0;
        *session_ << "SELECT MAX(Session.ID), Users.ID, Users.UserName, Users.PartnerId, Users.Points, Users.Status "
                     "FROM Session INNER JOIN Users WHERE Session.UserId = Users.ID AND Status = 1",
            into(lastSessionId), into(user.ID), into(user.UserName), into(user.PartnerId), into(user.Points),
            into(user.Status), now;
        return user;
    });
}

std::uint32_t SqliteRepository::getUsersCount() {
    return guarded(APP_LOG_SITE, "Failed to get users count: ", std::uint32_t{0}, [&] {
        std::uint32_t count = 0;
        *session_ << "SELECT count(*) FROM Users;", into(count), now;
        return count;
    });
}

// Returns seven durations in the order of kNames: index 0 is yesterday and index 6 is seven days
// ago.
std::vector<std::chrono::seconds> SqliteRepository::getTotalActiveTimePerDayForLast7Days(const std::uint32_t& userId) {
    return guarded(APP_LOG_SITE, "", std::vector<std::chrono::seconds>{}, [&] {
        std::array<Poco::Int64, 7> days{};
        *session_ << activeTimePerDayQuery(), bind(sqlInteger(userId)), into(days[0]), into(days[1]), into(days[2]),
            into(days[3]), into(days[4]), into(days[5]), into(days[6]), now;
        std::vector<std::chrono::seconds> result;
        for (const Poco::Int64 day : days) result.emplace_back(day);
        return result;
    });
}

// Records are keyed by PowerUpId, so a later record with the same id replaces an earlier one. A
// failed read returns an empty map.
data::PowerUpsInfo SqliteRepository::fetchPowerUps(const std::uint32_t& userId) {
    std::vector<data::PowerUpRecord> records;
    guarded(APP_LOG_SITE, "", [&] {
        *session_ << R"(
            SELECT *
            FROM PowerUpsProgress
            WHERE UserId = ?;
            )",
            bind(sqlInteger(userId)), into(records), now;
    });
    data::PowerUpsInfo powerUps;
    for (const auto& record : records) powerUps[record.PowerUpId] = record;
    return powerUps;
}

// The three updates run in one savepoint. powerUps.at throws for a missing id, and then any row
// already updated is rolled back.
bool SqliteRepository::updatePowerUps(data::PowerUpsInfo powerUps) {
    using Id = data::PowerUpRecord::Id;
    // Progress written in part would leave streaks that disagree with each other.
    return atomically([&] {
        return guarded(APP_LOG_SITE, "", false, [&] {
            for (const Id id : {Id::OneDay, Id::ThreeDays, Id::SevenDays}) {
                const data::PowerUpRecord& record = powerUps.at(id);
                // Binds the enum as its stored integer.
                const Poco::Int32 powerUpId = static_cast<Poco::Int32>(record.PowerUpId);
                *session_ << R"(
                    UPDATE PowerUpsProgress
                    SET Progress = ?, AccomplishedAt = ?
                    WHERE PowerUpId = ? AND UserId = ?
                    )",
                    bind(record.Progress), bind(record.AccomplishedAt), bind(powerUpId), bind(record.UserId),
                    now;
            }
            return true;
        });
    });
}

// Writes Status and Points and returns false when no user has this ID.
bool SqliteRepository::updateUser(const data::UserData& user) {
    return guarded(APP_LOG_SITE, "Failed to update user session: ", false, [&] {
        Poco::Data::Statement statement(*session_);
        statement << "UPDATE Users SET Status = ?, Points = ? WHERE ID = ?;", bind(sqlInteger(user.Status)), bind(user.Points),
            bind(sqlInteger(user.ID));
        // A missing user changes nothing, which is not a success.
        return statement.execute() > 0;
    });
}

// Returns a default Partner when the query fails.
data::Partner SqliteRepository::getPartner(const std::string& partnerId) {
    data::Partner partner;
    guarded(APP_LOG_SITE, "", [&] {
        *session_ << "SELECT * FROM Partners WHERE Id = ?;", bind(partnerId), into(partner), now;
    });
    return partner;
}

// IsActive is compared as 0 or 1. defaultFirst orders rows with IsDefault set ahead of the rest.
std::vector<data::Partner> SqliteRepository::getAllPartners(bool isActive, bool defaultFirst) {
    std::vector<data::Partner> partners;
    guarded(APP_LOG_SITE, "", [&] {
        std::string sql = "SELECT * FROM Partners WHERE IsActive = ?";
        if (defaultFirst) sql += " ORDER BY IsDefault DESC";
        const Poco::Int32 flag = isActive ? 1 : 0;
        *session_ << sql, bind(flag), into(partners), now;
    });
    return partners;
}

bool SqliteRepository::insertPartners(std::vector<data::Partner> partners) {
    // A start whose configuration fetch failed has none: nothing to store and nothing wrong.
    if (partners.empty()) return true;
    // The list is the partners' current state: it is written whole or not at all.
    return atomically([&] {
        // use(partners) binds the whole vector, so the statement runs once per partner. INSERT OR
        // REPLACE overwrites any row with the same Id.
        try {
            *session_ << R"(
                INSERT OR REPLACE INTO Partners
                    (Id, Title, LogoPath, LoginRegexPattern, LoginErrorMsg, HtmlForm, SignupUrl, IsActive,
                     IsDefault, PointRate, PostbackId)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);
                )",
                use(partners), now;
            return true;
        } catch (const Poco::Exception& e) {
            // The binding library's short name alone ("Binding error") would not say what failed.
            LOG_DEBUG << e.displayText();
            LOG_ERROR << e.displayText();
        } catch (const std::exception& e) {
            LOG_ERROR << e.what();
        }
        return false;
    });
}

}  // namespace app
