// Claimed partner offers.
#include "app/core/SqliteRepository.h"

#include "app/core/RepositoryGuard.h"

#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Nullable.h>
#include <Poco/Tuple.h>

using namespace Poco::Data::Keywords;
using app::detail::guarded;
using app::detail::sqlInteger;

namespace app {

// Runs SELECT * on Offers with the given clause appended, then turns each row into a ClaimedOffer.
// The row is read as (id, points, nullable user id), so the table's column order must match that
// tuple.
std::vector<ClaimedOffer> SqliteRepository::requestOffers(std::string_view whereClause) {
    using Row = Poco::Tuple<std::string, double, Poco::Nullable<Poco::UInt32>>;
    // Declared outside the guarded body so that the conversion below sees whatever the query
    // filled; if the query never ran, it stays empty and so does the result.
    std::vector<Row> rows;
    guarded(APP_LOG_SITE, "Failed to get offers: ", [&] {
        std::string sql = "SELECT * FROM Offers ";
        sql += whereClause;
        sql += ";";
        *session_ << sql, into(rows), now;
    });
    std::vector<ClaimedOffer> offers;
    offers.reserve(rows.size());
    for (auto& row : rows) {
        ClaimedOffer offer;
        offer.Id = std::move(row.get<0>());
        offer.Points = row.get<1>();
        // A NULL user id leaves offer.UserId unset; these are the rows that
        // getDanglingClaimedOffers selects.
        if (!row.get<2>().isNull()) offer.UserId = row.get<2>().value();
        offers.push_back(std::move(offer));
    }
    return offers;
}

// An empty clause gives "SELECT * FROM Offers ;", so every row is returned.
std::vector<ClaimedOffer> SqliteRepository::getAllClaimedOffers() { return requestOffers(""); }

std::vector<ClaimedOffer> SqliteRepository::getDanglingClaimedOffers() {
    return requestOffers("WHERE userId IS NULL");
}

// Returns Stored after the insert, AlreadyClaimed when SQLite reports a constraint violation, and
// Failed for any other exception.
IOffersDataStore::AddResult SqliteRepository::addClaimedOffer(ClaimedOffer offer) {
    const detail::FailureText text{"Failed to add claimed offer: ", "Failed to add claimed offer:"};
    try {
        // Stays null when the offer has no user, so the row is stored with a NULL UserId and
        // counts as dangling until it is assigned.
        Poco::Nullable<Poco::Int64> userId;
        if (offer.UserId) userId = sqlInteger(*offer.UserId);
        *session_ << R"(
            INSERT INTO Offers (Id, Points, UserId)
            VALUES (?, ?, ?);
            )",
            bind(offer.Id), bind(offer.Points), bind(userId), now;
        return AddResult::Stored;
    } catch (const Poco::Data::SQLite::ConstraintViolationException& e) {
        // The id is the key: the offer was claimed before and keeps its first claim.
        detail::logFailure(APP_LOG_SITE, text, e);
        return AddResult::AlreadyClaimed;
    } catch (const std::exception& e) {
        detail::logFailure(APP_LOG_SITE, text, e);
    } catch (...) {
        detail::logUnknownFailure(APP_LOG_SITE, text);
    }
    return AddResult::Failed;
}

// The WHERE clause matches on the id alone, so a user already set on that offer is overwritten.
// The result is true only when a row changed.
bool SqliteRepository::assignDanglingClaimedOffer(std::uint32_t userId, const std::string& offerId) {
    return guarded(APP_LOG_SITE, "Failed to assing user ID for a dangling offer: ", false, [&] {
        Poco::Data::Statement statement(*session_);
        statement << "UPDATE Offers SET userId = ? WHERE Id = ?;", bind(sqlInteger(userId)), bind(offerId);
        // An offer id that is not stored changes nothing, which is not a success.
        return statement.execute() > 0;
    });
}

// Hands every dangling offer to userId in one statement. No dangling rows is not treated as an
// error, and no count is returned.
void SqliteRepository::assignDanglingClaimedOffers(std::uint32_t userId) {
    guarded(APP_LOG_SITE, "Failed to assing user ID for a dangling offer: ", [&] {
        *session_ << "UPDATE Offers SET userId = ? WHERE userId IS NULL;", bind(sqlInteger(userId)), now;
    });
}

}  // namespace app
