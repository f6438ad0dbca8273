// Sweepstakes and their entries.
#include "app/core/SqliteRepository.h"

#include "app/core/RepositoryGuard.h"
#include "app/core/data/StoredInteger.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Tuple.h>

#include <algorithm>
#include <cmath>
#include <iomanip>

using namespace Poco::Data::Keywords;
using app::data::storedInteger;
using app::detail::guarded;
using app::detail::sqlInteger;

namespace app {

bool SqliteRepository::registerSweepstake(data::Sweepstake sweepstake) {
    if (!sweepstake.isValid()) return false;
    return guarded(APP_LOG_SITE, "Failed to create sweepstake: ", false, [&] {
        const Poco::Int64 start = sweepstake.start_ts;
        const Poco::Int64 end = sweepstake.end_ts;
        *session_ << "INSERT OR REPLACE INTO Sweepstakes (ID, StartDate, EndDate, Reward)"
                     "VALUES (?, datetime(?, 'unixepoch'), datetime(?, 'unixepoch'), ?);",
            bind(sweepstake.id), bind(start), bind(end), bind(sweepstake.title), now;
        return true;
    });
}

data::Sweepstake SqliteRepository::getSweepstake(const std::string& sweepstakeId) {
    if (sweepstakeId.empty()) return {};
    return guarded(APP_LOG_SITE, "", data::Sweepstake{}, [&] {
        data::Sweepstake sweepstake;
        Poco::Int64 start = 0;
        Poco::Int64 end = 0;
        *session_ << "SELECT ID, CAST(strftime('%s', StartDate) AS INT), CAST(strftime('%s', EndDate) AS INT), Reward "
                     "FROM Sweepstakes WHERE ID = ?",
            bind(sweepstakeId), into(sweepstake.id), into(start), into(end), into(sweepstake.title), now;
        sweepstake.start_ts = start;
        sweepstake.end_ts = end;
        return sweepstake;
    });
}

std::uint32_t SqliteRepository::createEntries(std::uint32_t userId, const std::string& sweepstakeId) {
    if (sweepstakeId.empty()) return 0;
    return guarded(APP_LOG_SITE, "Failed to create entries: ", std::uint32_t{0}, [&] {
        std::uint32_t entriesId = 0;
        *session_ << "INSERT INTO Entries(SweepstakeId, UserId, DailyEntries, CreatedAt) SELECT ID AS SweepstakeId, ?, "
                     "0, datetime('now', 'localtime') FROM Sweepstakes WHERE ID = ? RETURNING ID;",
            bind(sqlInteger(userId)), bind(sweepstakeId), into(entriesId), now;
        return entriesId;
    });
}

std::uint32_t SqliteRepository::addEntries(std::uint32_t entriesId, std::uint32_t entries, std::uint32_t sessionId) {
    if (entriesId == 0) return 0;
    return guarded(APP_LOG_SITE, "Failed to add entries: ", std::uint32_t{0}, [&] {
        // Refused beyond 32 bits; the caller's transaction then takes the row back.
        Poco::Int64 total = 0;
        *session_ << "UPDATE Entries SET DailyEntries = DailyEntries + ?, SessionId = ? WHERE ID = ? "
                     "RETURNING DailyEntries;",
            bind(sqlInteger(entries)), bind(sqlInteger(sessionId)), bind(sqlInteger(entriesId)), into(total), now;
        return storedInteger<std::uint32_t>(total, "DailyEntries");
    });
}

data::UserEntries SqliteRepository::getUserEntries(std::uint32_t userId) {
    return guarded(APP_LOG_SITE, "Failed to get user entries: ", data::UserEntries{}, [&] {
        Poco::Int64 today = 0;
        Poco::Int64 yesterday = 0;
        Poco::Int64 week = 0;
        Poco::Int64 total = 0;
        // The days' sums read the days' rows through their index; the total of every row is kept by
        // the database as rows change, so no sum here grows with the years of history.
        *session_
            << "SELECT * FROM (SELECT SUM(DailyEntries) AS Today FROM Entries WHERE UserId = :userId AND CreatedAt >= "
               "date('now', 'localtime')), (SELECT SUM(DailyEntries) AS Yesterday FROM Entries WHERE UserId = :userId "
               "AND CreatedAt BETWEEN date('now', '-1 day', 'localtime') AND date('now', 'localtime')), (SELECT "
               "SUM(DailyEntries) AS ThisWeek FROM Entries WHERE UserId = :userId AND CreatedAt BETWEEN date('now', "
               "'localtime', 'weekday 0', '-7 day') AND date('now', 'localtime', '+1 day')), (SELECT (SELECT Total FROM "
               "EntriesTotal WHERE UserId = :userId) AS Total);",
            bind(sqlInteger(userId)), into(today), into(yesterday), into(week), into(total), now;
        using Count = std::uint32_t;
        return data::UserEntries{
            storedInteger<Count>(today, "Today"), storedInteger<Count>(yesterday, "Yesterday"),
            storedInteger<Count>(week, "ThisWeek"), storedInteger<Count>(total, "Total")};
    });
}

std::pair<std::string, std::string> SqliteRepository::getUserSweepstakes(std::uint32_t userId) {
    using Result = std::pair<std::string, std::string>;
    if (userId == 0) return {};
    return guarded(APP_LOG_SITE, "Failed to get user sweepstakes: ", Result{}, [&] {
        std::vector<std::string> ids;
        // Only the user's own win counts, so another user's win never hides a prize. The won
        // sweepstake and every one that ended before it drop out: each of those was checked while
        // the user took part in a later one, so no prize can come up a second time.
        // Walked from the latest sweepstake back, asking for the user's entries in each, so a long
        // history is not read for the two answers.
        *session_ << "SELECT Sweepstakes.ID FROM Users INNER JOIN Sweepstakes ON Users.WonSweepstakeId "
                     "!= Sweepstakes.ID AND Sweepstakes.EndDate >= coalesce((SELECT Won.EndDate FROM "
                     "Sweepstakes AS Won WHERE Won.ID = Users.WonSweepstakeId), '') WHERE Users.ID = ? AND "
                     "EXISTS (SELECT 1 FROM Entries WHERE Entries.SweepstakeId = Sweepstakes.ID AND "
                     "Entries.UserId = Users.ID) ORDER BY Sweepstakes.EndDate DESC LIMIT 2;",
            bind(sqlInteger(userId)), into(ids), now;
        Result result;
        if (!ids.empty()) result.first = std::move(ids[0]);
        if (ids.size() > 1) result.second = std::move(ids[1]);
        return result;
    });
}

bool SqliteRepository::setUserWonSweepstake(std::uint32_t userId, const std::string& sweepstakeId) {
    if (userId == 0 || sweepstakeId.empty()) return false;
    return guarded(APP_LOG_SITE, "Failed to set active sweepstake: ", false, [&] {
        std::string wonId;
        *session_ << "UPDATE Users SET WonSweepstakeID = coalesce((SELECT ID FROM Sweepstakes WHERE ID = ?), "
                     "WonSweepstakeID) WHERE ID = ? RETURNING WonSweepstakeID;",
            bind(sweepstakeId), bind(sqlInteger(userId)), into(wonId), now;
        return wonId == sweepstakeId;
    });
}

bool SqliteRepository::holdEntries(std::uint32_t userId, std::uint32_t sessionId, std::int64_t seconds,
                                   std::size_t maxRows) {
    if (userId == 0 || sessionId == 0 || seconds <= 0) return false;
    return guarded(APP_LOG_SITE, "Failed to hold entries: ", false, [&] {
        const Poco::Int64 time = seconds;
        const Poco::Int64 bound = static_cast<Poco::Int64>(maxRows);
        Poco::Int64 held = 0;
        *session_ << "SELECT count(*) FROM HeldEntries WHERE UserId = ?;", bind(sqlInteger(userId)),
            into(held), now;
        Poco::Data::Statement statement(*session_);
        if (held >= bound && held > 0) {
            // Beyond the bound the time goes into the latest row, so none is lost.
            statement
                << "UPDATE HeldEntries SET Seconds = Seconds + ? WHERE ID = (SELECT max(ID) FROM HeldEntries "
                   "WHERE UserId = ?);",
                bind(time), bind(sqlInteger(userId));
        } else {
            statement << "INSERT INTO HeldEntries (UserId, SessionId, Seconds, EarnedAt) VALUES (?, ?, ?, "
                         "datetime('now', 'localtime'));",
                bind(sqlInteger(userId)), bind(sqlInteger(sessionId)), bind(time);
        }
        return statement.execute() > 0;
    });
}

std::optional<data::HeldEntries> SqliteRepository::getHeldEntries(std::uint32_t userId) {
    using Result = std::optional<data::HeldEntries>;
    return guarded(APP_LOG_SITE, "Failed to read held entries: ", Result{}, [&]() -> Result {
        // Read as one, however many rows a store holds: one credit, one post. Sums as reals, which
        // cannot overflow as a sum of integers would.
        std::vector<Poco::Tuple<Poco::Int64, Poco::Int64, double, double>> rows;
        *session_ << "SELECT ID, SessionId, (SELECT total(Seconds) FROM HeldEntries WHERE UserId = :userId), "
                     "(SELECT total(ActiveTime) FROM Session WHERE UserId = :userId) FROM HeldEntries WHERE "
                     "UserId = :userId ORDER BY ID DESC LIMIT 1;",
            bind(sqlInteger(userId)), into(rows), now;
        if (rows.empty()) return std::nullopt;
        const auto& row = rows.front();
        const double held = row.get<2>();
        const double counted = row.get<3>();
        // Each held second went into a session of the user in the same transaction: time beyond
        // what the user's sessions counted cannot have passed.
        double seconds = std::min(held, std::max(counted, 0.0));
        if (held > seconds) {
            LOG_ERROR << "Refused " << std::fixed << std::setprecision(0) << held - seconds
                      << " s of held time beyond the active time of the user's sessions";
        }
        // Whole seconds, exact in a double; far beyond any entries that can be posted.
        seconds = std::min(std::floor(seconds), 9007199254740992.0);
        return data::HeldEntries{row.get<0>(), static_cast<std::uint32_t>(row.get<1>()),
                                 static_cast<std::int64_t>(seconds)};
    });
}

bool SqliteRepository::removeHeldEntries(std::uint32_t userId, std::int64_t upToId) {
    return guarded(APP_LOG_SITE, "Failed to credit held entries: ", false, [&] {
        Poco::Data::Statement statement(*session_);
        const Poco::Int64 last = upToId;
        statement << "DELETE FROM HeldEntries WHERE UserId = ? AND ID <= ?;", bind(sqlInteger(userId)),
            bind(last);
        return statement.execute() > 0;
    });
}

}  // namespace app
