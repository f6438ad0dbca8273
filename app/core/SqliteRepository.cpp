#include "app/core/SqliteRepository.h"

#include "app/core/RepositoryGuard.h"
#include "app/core/SchemaMigrations.h"
#include "platform/files/ReadFile.h"
#include "platform/log/Log.h"
#include "utils/Text.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

using namespace Poco::Data::Keywords;

namespace app {
namespace {

// How long the connector tries to open the file; its busy timeout of the same length is replaced
// by the store's own wait for a lock.
constexpr std::size_t kSessionTimeoutSeconds = 60;

// SQLite would create the file with the process umask; the store holds the user's data.
// A path that cannot be created fails here at once; the connector would retry it for its whole
// timeout first.
void createPrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw std::filesystem::filesystem_error("create", path,
                                                std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
}

// A folder or a FIFO under the name fails here at once, before the connector's retries; looked at
// without waiting, as the file itself (a FIFO without a writer would hold a plain open).
void refuseAnythingButAFile(const std::filesystem::path& path) {
    const auto file = platform::files::checkRegularFile(path);
    if (file.ok()) return;
    int error = file.error;
    if (file.state == platform::files::FileState::notRegular) error = S_ISDIR(file.mode) ? EISDIR : EINVAL;
    throw std::filesystem::filesystem_error("The database " + file.reason(0), path,
                                            std::error_code(error, std::generic_category()));
}

// SQLite's busy handler, on the thread of the statement that found the lock taken: non-zero to
// try again.
int waitForLock(void* data, int attempt) noexcept {
    auto* wait = static_cast<StoreLockWait*>(data);
    try {
        const StoreLockWait::Answer answer = wait->next(attempt);
        if (answer.notice) {
            LOG_WARNING << "The database is locked by another connection; waiting up to "
                        << wait->bound().count() << " ms for it";
        }
        if (!answer.sleep) return 0;
        std::this_thread::sleep_for(*answer.sleep);
        return 1;
    } catch (...) {
        return 0;
    }
}

// The open reads; a lock that only keeps writers out would otherwise show first at a write of the
// run, each one waiting. Taking the write lock (and giving it back, nothing written) finds it here.
void takeWriteLock(Poco::Data::Session& session) {
    try {
        session << "BEGIN IMMEDIATE", now;
    } catch (const Poco::Exception& e) {
        throw withSqliteCode(session, e, "taking the write lock");
    }
    try {
        session << "COMMIT", now;
    } catch (const Poco::Exception& e) {
        auto failure = withSqliteCode(session, e, "giving the write lock back");
        try {
            session << "ROLLBACK", now;
        } catch (const Poco::Exception&) {
            // Ended already.
        }
        throw failure;
    }
}

}  // namespace

SqliteRepository::SqliteRepository(const std::wstring& widePath, const std::string& currentAppVersion,
                                   const std::string& lastAppVersion, std::chrono::milliseconds lockWait)
    : lockWait_(std::make_unique<StoreLockWait>(lockWait)) {
    // Paths are UTF-8 bytes on this system; the standard conversion would depend on the locale.
    const std::filesystem::path databasePath(utils::toUtf8(widePath));
    std::string lastVersion = lastAppVersion;
    std::error_code error;
    const bool exists = std::filesystem::exists(databasePath, error);
    if (error) {
        throw std::filesystem::filesystem_error("exists", databasePath, error);
    }
    if (!exists) {
        // A new file: whatever ran before left no schema behind.
        lastVersion.clear();
        createPrivateFile(databasePath);
    }
    refuseAnythingButAFile(databasePath);

    // SQLite sets aside 20 pages of cache for each database it opens before reading one (about
    // 85 KB each, kept for the connection's life); the store's few pages come as they are read.
    // Takes effect only before SQLite's first use in the process; later it changes nothing.
    static const bool unusedCacheNotSetAside [[maybe_unused]] =
        sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
    Poco::Data::SQLite::Connector::registerConnector();
    session_ = std::make_unique<Poco::Data::Session>(Poco::Data::SQLite::Connector::KEY,
                                                     databasePath.string(), kSessionTimeoutSeconds);
    // In place of the connector's busy timeout: every wait for another connection's lock is bounded.
    sqlite3_busy_handler(Poco::Data::SQLite::Utility::dbHandle(*session_), &waitForLock, lockWait_.get());
    // Enforcement is a per-connection switch; every connection gets it, not only a migrating one.
    *session_ << "PRAGMA foreign_keys=on", now;
    migrateDatabase(currentAppVersion, lastVersion);
    takeWriteLock(*session_);
}

SqliteRepository::~SqliteRepository() = default;

std::int32_t SqliteRepository::getDBVersion() {
    try {
        return readDBVersion();
    } catch (const std::exception& e) {
        logVersionFailure(e);
    }
    return -1;
}

std::int32_t SqliteRepository::readDBVersion() {
    std::int32_t version = -1;
    *session_ << "PRAGMA user_version", into(version), now;
    return version;
}

void SqliteRepository::logVersionFailure(const std::exception& error) {
    if (const auto* database = dynamic_cast<const Poco::Data::DataException*>(&error)) {
        LOG_DEBUG << database->displayText();
    }
    LOG_ERROR << "Failed to get db version: " << error.what();
}

// The running program's schema is its last step, whatever its version text.
void SqliteRepository::migrateDatabase(const std::string& /*currentAppVersion*/,
                                       const std::string& lastAppVersion) {
    std::int32_t recorded = -1;
    int reached = -1;
    try {
        recorded = readDBVersion();
    } catch (const Poco::Exception& e) {
        logVersionFailure(e);
        throw withSqliteCode(*session_, e, "reading the schema version");
    }
    // Steps and the run write to pages that SQLite reads only when it needs them; a damaged file
    // is found before any of them writes, and stays as it was for a look or a repair.
    checkIntegrity(*session_);
    if (recorded > kLatestSchemaVersion) {
        // Left as it is: its steps are unknown here, and its program reads it again.
        LOG_WARNING << "The database has schema version " << recorded << ", newer than this program's "
                    << kLatestSchemaVersion << "; using it without migrating";
        return;
    }
    try {
        // Step 0 records 0, which also stands for a file that never recorded a version: its tables
        // tell. A recorded version is trusted, and only passed when the next steps' tables are
        // there already (a program that stopped between a step and its record).
        reached = schemaVersionOfTables(*session_, recorded > 0 ? recorded : -1);
    } catch (const Poco::Exception& e) {
        logVersionFailure(e);
        throw withSqliteCode(*session_, e, "reading the schema version");
    }
    reportPlacement(recorded, reached, lastAppVersion);
    // Every step records itself; a file whose tables are all there may only lack the record.
    if (reached == kLatestSchemaVersion && recorded != reached) recordSchemaVersion(*session_, reached);
    for (int step = reached + 1; step <= kLatestSchemaVersion; ++step) {
        runMigrationStep(*session_, step);
    }
    if (restoreEntriesTotals(*session_)) {
        LOG_WARNING << "The entries totals had lost their triggers or their table; made them again and "
                       "derived the totals";
    }
    createIndexes(*session_);
}

void SqliteRepository::reportPlacement(int recorded, int reached, const std::string& lastAppVersion) {
    const auto shown = [](int version) {
        return version < 0 ? std::string("none of the store's tables")
                           : "the tables of version " + std::to_string(version);
    };
    if (recorded > 0) {
        if (reached != recorded) {
            LOG_WARNING << "The database records schema version " << recorded << " and holds "
                        << shown(reached);
        }
        return;
    }
    if (lastAppVersion.empty()) return;  // a new file
    const int placed = schemaVersionForAppVersion(lastAppVersion);
    // Step 0 only creates what is missing: placed at 0, a file without it or with it agrees.
    const bool agrees = placed == 0 ? reached <= 0 : reached == placed;
    if (!agrees) {
        LOG_WARNING << "The database records no schema version and holds " << shown(reached)
                    << ", where the last run (" << lastAppVersion << ") left version " << placed
                    << "; migrating from its tables";
    }
}

}  // namespace app
