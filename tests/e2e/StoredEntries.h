#pragma once
// What the program stored in its database, read the way another process would.

#include "tests/e2e/Launcher.h"

#include <sqlite3.h>

#include <string>

namespace e2e {

// The first column of the first row of one statement on data.db (-1 when there is none or the
// file cannot be read).
inline long long storedNumber(const Home& home, const std::string& sql) {
    const auto path = home.find("data.db");
    sqlite3* db = nullptr;
    long long value = -1;
    if (!path.empty() && sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

// Entries stored in data.db, all users and sweepstakes together (-1 when unreadable).
inline long long storedEntries(const Home& home) {
    return storedNumber(home, "SELECT COALESCE(SUM(DailyEntries), 0) FROM Entries");
}

}  // namespace e2e
