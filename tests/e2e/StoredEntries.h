#pragma once
// The entries the program stored in its database, read the way another process would.

#include "tests/e2e/Launcher.h"

#include <sqlite3.h>

namespace e2e {

// Entries stored in data.db, all users and sweepstakes together (-1 when unreadable).
inline long long storedEntries(const Home& home) {
    const auto path = home.find("data.db");
    sqlite3* db = nullptr;
    long long total = -1;
    if (!path.empty() && sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(DailyEntries), 0) FROM Entries", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            total = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return total;
}

}  // namespace e2e
