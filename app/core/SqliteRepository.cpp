#include "app/core/SqliteRepository.h"

#include "app/core/RepositoryGuard.h"
#include "app/core/SchemaMigrations.h"
#include "platform/log/Log.h"
#include "utils/Text.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <stdexcept>
#include <system_error>

using namespace Poco::Data::Keywords;

namespace app {
namespace {

constexpr std::size_t kSessionTimeoutSeconds = 60;

// SQLite would create the file with the process umask; the store holds the user's data.
// A path that cannot be created fails here at once; the connector would retry it for its whole
// timeout first.
void createPrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return;
        throw std::filesystem::filesystem_error("create", path, std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
}

}  // namespace

SqliteRepository::SqliteRepository(const std::wstring& widePath, const std::string& currentAppVersion,
                                   const std::string& lastAppVersion) {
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

    Poco::Data::SQLite::Connector::registerConnector();
    session_ = std::make_unique<Poco::Data::Session>(Poco::Data::SQLite::Connector::KEY, databasePath.string(),
                                                     kSessionTimeoutSeconds);
    // Enforcement is a per-connection switch; every connection gets it, not only a migrating one.
    *session_ << "PRAGMA foreign_keys=on", now;
    migrateDatabase(currentAppVersion, lastVersion);
}

SqliteRepository::~SqliteRepository() = default;

std::int32_t SqliteRepository::getDBVersion() {
    std::int32_t version = -1;
    try {
        *session_ << "PRAGMA user_version", into(version), now;
    } catch (const Poco::Data::DataException& e) {
        LOG_DEBUG << e.displayText();
        LOG_ERROR << "Failed to get db version: " << e.what();
        version = -1;
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to get db version: " << e.what();
        version = -1;
    }
    return version;
}

void SqliteRepository::migrateDatabase(const std::string& currentAppVersion, const std::string& lastAppVersion) {
    int stored = getDBVersion();
    if (stored < 0) {
        // Placing an unreadable file by the last version would leave a store that fails every call.
        throw std::runtime_error("The database schema version cannot be read");
    }
    // This build writes the latest schema, also under the version number of an older program.
    const int target = std::max(schemaVersionForAppVersion(currentAppVersion), kLatestSchemaVersion);
    if (stored == 0) {
        // A new file, or one written before versions were recorded.
        stored = schemaVersionForAppVersion(lastAppVersion);
    }
    if (target <= stored && !lastAppVersion.empty()) {
        return;
    }
    const int first = stored == 0 ? 0 : stored + 1;
    for (int step = first; step <= kLatestSchemaVersion; ++step) {
        runMigrationStep(*session_, step);
    }
}

}  // namespace app
