#pragma once
// Another program's hold on the store: a connection of its own that takes SQLite's write lock
// (BEGIN IMMEDIATE: readers still read) or its exclusive lock (BEGIN EXCLUSIVE: nobody reads) and
// keeps it until released.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace store_testing {

enum class LockKind { write, exclusive };

inline const char* lockName(LockKind kind) { return kind == LockKind::write ? "Immediate" : "Exclusive"; }

class StoreLock {
  public:
    StoreLock(const std::filesystem::path& path, LockKind kind) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path.string());
        }
        run(kind == LockKind::write ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE");
        held_ = true;
    }
    ~StoreLock() {
        try {
            release();
        } catch (const std::exception&) {
            // Closing the connection gives the lock back too.
        }
        sqlite3_close(db_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    void release() {
        if (!held_) return;
        held_ = false;
        run("COMMIT");
    }

  private:
    void run(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error != nullptr ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(std::string(sql) + ": " + text);
        }
    }

    sqlite3* db_ = nullptr;
    bool held_ = false;
};

}  // namespace store_testing
