#pragma once
// A store that refuses writes at a chosen step, as a full disk or an I/O error would: a trigger,
// made through a second connection, fails every statement of that kind on the table.

#include <Poco/Data/Session.h>

#include <string>

namespace store_testing {

// operation: "INSERT", "UPDATE" or "DELETE".
inline void refuseWrites(Poco::Data::Session& raw, const std::string& table, const std::string& operation) {
    raw << "CREATE TRIGGER IF NOT EXISTS refuse_" + table + "_" + operation + " BEFORE " + operation +
               " ON " + table + " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
        Poco::Data::Keywords::now;
}

inline void allowWrites(Poco::Data::Session& raw, const std::string& table, const std::string& operation) {
    raw << "DROP TRIGGER IF EXISTS refuse_" + table + "_" + operation, Poco::Data::Keywords::now;
}

}  // namespace store_testing
