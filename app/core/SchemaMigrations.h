#pragma once

#include <string>
#include <string_view>

namespace Poco {
class Exception;
}
namespace Poco::Data {
class Session;
}
namespace Poco::Data::SQLite {
class SQLiteException;
}

namespace app {

// The last migration step; the schema version of a file that has them all.
inline constexpr int kLatestSchemaVersion = 9;

// The check that checkIntegrity runs: SQLite's full one, stopped after that many findings.
inline constexpr const char* kIntegrityCheck = "PRAGMA integrity_check(5)";

// Raises SQLITE_CORRUPT with the first findings of SQLite's full check of the file (indexes against
// their rows too), when it finds damage.
// Reads only: a damaged file is left exactly as it is, before any step or any run writes to it.
void checkIntegrity(Poco::Data::Session& session);

// The schema version an application version left behind (prefix test on the version text).
int schemaVersionForAppVersion(std::string_view appVersion);

// The schema version a file's tables show: the last step of the unbroken run from `after` + 1 whose
// creations are all present, or `after` when the next one's are not (-1: not even step 0's).
int schemaVersionOfTables(Poco::Data::Session& session, int after = -1);

// Runs one migration step (0 to kLatestSchemaVersion) in one transaction that also records the step
// as the schema version, so an interrupted step leaves the file as it was. A step finds the file as
// it is: what an earlier run of the same step already made is kept. Raises on failure.
void runMigrationStep(Poco::Data::Session& session, int step);

// Records the schema version on its own (a file whose tables are ahead of its record).
void recordSchemaVersion(Poco::Data::Session& session, int version);

// The indexes of the store's lookups. They hold nothing of their own, so they are made at every
// open where missing and take no schema version: a file reads the same with or without them, with
// this program or an older one.
void createIndexes(Poco::Data::Session& session);

// The entries totals are kept by triggers; a file whose Entries table was rebuilt without them (by
// a tool, or by hand) would keep wrong totals for good. Where one is missing, or the totals' table,
// they are made again and the totals derived from the rows, in one transaction; true then. A file
// that has them all is not written to.
bool restoreEntriesTotals(Poco::Data::Session& session);

// POCO's SQLite exceptions carry no result code; a failure to open the store keeps SQLite's own
// code and the whole cause, with what was being done.
Poco::Data::SQLite::SQLiteException withSqliteCode(Poco::Data::Session& session, const Poco::Exception& error,
                                                   const std::string& doing);

}  // namespace app
