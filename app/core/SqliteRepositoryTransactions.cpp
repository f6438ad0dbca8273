// Work stored together or not at all.
#include "app/core/SqliteRepository.h"

#include "app/core/RepositoryGuard.h"

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>

#include <sqlite3.h>

using namespace Poco::Data::Keywords;

namespace app {

bool SqliteRepository::atomically(const std::function<bool()>& body) {
    // A savepoint nests: an award stored inside a claim's transaction is kept only with the claim.
    const std::string name = "atomic" + std::to_string(savepointDepth_ + 1);
    try {
        *session_ << "SAVEPOINT " + name, now;
    } catch (const std::exception& e) {
        detail::logFailure(APP_LOG_SITE, "Failed to begin a transaction: ", e);
        return false;
    }
    ++savepointDepth_;
    bool keep = false;
    try {
        keep = body();
    } catch (const std::exception& e) {
        detail::logFailure(APP_LOG_SITE, "Failed to store: ", e);
    } catch (...) {
        detail::logUnknownFailure(APP_LOG_SITE, "Failed to store: ");
    }
    --savepointDepth_;
    // SQLite ends the whole transaction itself at some failures (a full disk, an I/O error): the
    // body's work is undone already, and its failure was logged where it came.
    sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(*session_);
    if (!keep && db != nullptr && sqlite3_get_autocommit(db) != 0) return false;
    try {
        if (!keep) *session_ << "ROLLBACK TO " + name, now;
        *session_ << "RELEASE " + name, now;
        return keep;
    } catch (const std::exception& e) {
        detail::logFailure(APP_LOG_SITE, keep ? "Failed to commit: " : "Failed to roll back: ", e);
    }
    // SQLite may have ended the transaction itself (a full disk, an I/O error); what is left goes.
    if (savepointDepth_ == 0) {
        try {
            *session_ << "ROLLBACK", now;
        } catch (const std::exception&) {
            // Nothing left to roll back.
        }
    }
    return false;
}

bool SqliteRepository::inTransaction() const {
    return savepointDepth_ > 0;
}

}  // namespace app
