#include "app/core/SchemaMigrations.h"

#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Poco::Data::Keywords;

namespace app {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The tables of a file and their columns with declared types, as SQLite reports them; names
// compare without case, as SQLite's do.
class Tables {
  public:
    explicit Tables(Poco::Data::Session& session) {
        std::vector<std::string> tables;
        std::vector<std::string> columns;
        std::vector<std::string> types;
        session << "SELECT m.name, c.name, c.type FROM sqlite_master AS m, pragma_table_info(m.name) AS c "
                   "WHERE m.type = 'table'",
            into(tables), into(columns), into(types), now;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            tables_[lower(tables[i])].emplace(lower(columns[i]), lower(types[i]));
        }
    }

    bool has(std::string_view table) const { return tables_.contains(lower(table)); }

    bool hasAll(std::initializer_list<std::string_view> tables) const {
        return std::all_of(tables.begin(), tables.end(), [this](std::string_view t) { return has(t); });
    }

    bool hasColumn(std::string_view table, std::string_view column) const {
        const auto found = tables_.find(lower(table));
        return found != tables_.end() && found->second.contains(lower(column));
    }

    std::string columnType(std::string_view table, std::string_view column) const {
        const auto found = tables_.find(lower(table));
        if (found == tables_.end()) return {};
        const auto type = found->second.find(lower(column));
        return type == found->second.end() ? std::string() : type->second;
    }

  private:
    std::map<std::string, std::map<std::string, std::string>> tables_;
};

bool hasForeignKey(Poco::Data::Session& session, const std::string& table, const std::string& parent) {
    int count = 0;
    session << "SELECT count(*) FROM pragma_foreign_key_list(?) WHERE \"table\" = ? COLLATE NOCASE",
        bind(table), bind(parent), into(count), now;
    return count > 0;
}

void execute(Poco::Data::Session& session, std::span<const char* const> statements) {
    for (const char* sql : statements) {
        session << sql, now;
    }
}

void step0(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        R"(CREATE TABLE IF NOT EXISTS Session ( ID INTEGER UNIQUE, StartedAt TEXT UNIQUE, ActiveTime INTEGER,
            UserId INTEGER, Archived INTEGER DEFAULT 0, PRIMARY KEY(ID AUTOINCREMENT) );)",
        R"(CREATE TABLE IF NOT EXISTS Users ( ID INTEGER UNIQUE, UserName TEXT NOT NULL,
            PartnerId TEXT NOT NULL, Points INTEGER NOT NULL, ActiveSince TEXT,
            WonSweepstakeId TEXT NOT NULL DEFAULT '', Status INTEGER DEFAULT 1, PRIMARY KEY(ID AUTOINCREMENT),
            CONSTRAINT UserPartner UNIQUE(UserName, PartnerId),
            CHECK (UserName != '' AND PartnerId != ''));)",
        R"(CREATE TABLE IF NOT EXISTS Sweepstakes ( ID TEXT UNIQUE, StartDate INTEGER NOT NULL,
            EndDate INTEGER NOT NULL, Reward TEXT NOT NULL, PRIMARY KEY(ID));)",
        R"(CREATE TABLE IF NOT EXISTS Entries ( ID INTEGER UNIQUE, SweepstakeId TEXT NOT NULL,
            UserId INTEGER NOT NULL, DailyEntries INTEGER NOT NULL, CreatedAt TEXT NOT NULL,
            PRIMARY KEY(ID AUTOINCREMENT), CHECK (DailyEntries >= 0));)",
        R"(CREATE TABLE IF NOT EXISTS PowerUps( OneDay REAL DEFAULT 0.0, ThreeDays REAL DEFAULT 0.0,
            SevenDays REAL DEFAULT 0.0 );)",
        // The legacy table holds exactly one row; a re-run must not add another.
        "INSERT INTO PowerUps (OneDay) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM PowerUps);",
    };
    execute(session, kStatements);
}

void step1(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        "ALTER TABLE Users RENAME TO Users_old;",
        R"(CREATE TABLE Users ( ID INTEGER UNIQUE, UserName TEXT NOT NULL, PartnerId TEXT NOT NULL,
            Points REAL NOT NULL, ActiveSince TEXT, WonSweepstakeId TEXT NOT NULL DEFAULT '',
            Status INTEGER DEFAULT 1, PRIMARY KEY(ID AUTOINCREMENT), CONSTRAINT UserPartner UNIQUE(UserName,
            PartnerId), CHECK (UserName != '' AND PartnerId != ''));)",
        R"(INSERT INTO Users (ID, UserName, PartnerId, Points, ActiveSince, WonSweepstakeId,
            Status) SELECT * FROM Users_old;)",
        "DROP TABLE Users_old;",
    };
    execute(session, kStatements);
}

void step2(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        "ALTER TABLE PowerUps RENAME TO PowerUps_old;",
        R"(CREATE TABLE PowerUps ( ID INTEGER UNIQUE, Progress REAL DEFAULT 0.0,
            AccomplishedAt TEXT DEFAULT NULL, PRIMARY KEY(ID AUTOINCREMENT) );)",
        "INSERT INTO PowerUps (Progress) SELECT OneDay FROM PowerUps_old;",
        "INSERT INTO PowerUps (Progress) SELECT (round(ThreeDays * 3)) FROM PowerUps_old;",
        "INSERT INTO PowerUps (Progress) SELECT (round(SevenDays * 7)) FROM PowerUps_old;",
        "UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 1 AND Progress = 1.0;",
        "UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 2 AND Progress = 3.0;",
        "UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 3 AND Progress = 7.0;",
        "DROP TABLE PowerUps_old;",
    };
    execute(session, kStatements);
}

// Older programs ran this step as several transactions; a file may hold any prefix of them.
void step3(Poco::Data::Session& session, const Tables& tables) {
    static constexpr const char* kPartners[] = {
        R"(CREATE TABLE IF NOT EXISTS Partners ( Id TEXT UNIQUE, Title TEXT UNIQUE NOT NULL,
            LogoPath TEXT NOT NULL, LoginRegexPattern TEXT, LoginErrorMsg TEXT, HtmlForm TEXT NOT NULL,
            SignupUrl TEXT NOT NULL, IsActive INTEGER DEFAULT 1, IsDefault INTEGER DEFAULT 0,
            PointRate REAL NOT NULL, PostbackId TEXT NOT NULL, PRIMARY KEY(Id) );)",
    };
    execute(session, kPartners);
    // Renaming Users would turn the keys that point at it towards the old table, so a table that
    // has its partner key already stays.
    if (!hasForeignKey(session, "Users", "Partners")) {
        static constexpr const char* kUsersWithPartnerKey[] = {
            // Add foreign key to the existing Users.PartnerId column.
            "ALTER TABLE Users RENAME TO Users_old;",
            R"(CREATE TABLE IF NOT EXISTS Users ( ID INTEGER UNIQUE, UserName TEXT NOT NULL,
                PartnerId TEXT NOT NULL, Points REAL NOT NULL, ActiveSince TEXT,
                WonSweepstakeId TEXT NOT NULL DEFAULT '', Status INTEGER DEFAULT 1,
                PRIMARY KEY(ID AUTOINCREMENT), FOREIGN KEY (PartnerId) REFERENCES Partners (Id),
                CONSTRAINT UserPartner UNIQUE(UserName, PartnerId),
                CHECK (UserName != '' AND PartnerId != ''));)",
            "INSERT INTO Users SELECT * FROM Users_old;",
            "DROP TABLE Users_old;",
        };
        execute(session, kUsersWithPartnerKey);
    }
    static constexpr const char* kPowerUpTables[] = {
        // The list of all available PowerUps; seeded once with fixed ids.
        R"(CREATE TABLE IF NOT EXISTS PowerUpsList ( Id INTEGER UNIQUE, Title TEXT DEFAULT NULL,
            Points REAL DEFAULT 0.0, PRIMARY KEY(Id AUTOINCREMENT) );)",
        R"(INSERT OR IGNORE INTO PowerUpsList (Id, Title, Points) VALUES (1, 'One day streak', 1.0), (2,
            'Three days streak', 1.5), (3, 'Seven days streak', 2.0);)",
        // Connects power-up progress values and user ids.
        R"(CREATE TABLE IF NOT EXISTS PowerUpsProgress ( Id INTEGER UNIQUE, UserId INTEGER, PowerUpId INTEGER,
            Progress REAL DEFAULT 0.0, AccomplishedAt TEXT DEFAULT 'N/A', PRIMARY KEY(Id AUTOINCREMENT),
            FOREIGN KEY (UserId) REFERENCES Users (ID),
            FOREIGN KEY (PowerUpId) REFERENCES PowerUpsList (Id) );)",
    };
    execute(session, kPowerUpTables);
    if (!tables.has("PowerUps")) return;

    // The legacy progress belongs to the signed-in user; with several, to the one of the latest session.
    std::int32_t userId = 0;
    session << R"(SELECT ID FROM Users WHERE Status = 1
            ORDER BY (SELECT max(Session.ID) FROM Session WHERE Session.UserId = Users.ID) DESC NULLS LAST,
            ID DESC LIMIT 1;)",
        into(userId), now;
    if (userId != 0) {
        // Copied once: rows that an earlier run copied only lack their user.
        session << R"(INSERT INTO PowerUpsProgress (PowerUpId, Progress, AccomplishedAt)
            SELECT ID, Progress, AccomplishedAt FROM PowerUps
            WHERE NOT EXISTS (SELECT 1 FROM PowerUpsProgress);)",
            now;
        session << "UPDATE PowerUpsProgress SET UserId = ? WHERE UserId IS NULL;", use(userId), now;
    }
    session << "DROP TABLE PowerUps;", now;
}

// Older programs added the session points apart from the entries' rebuild.
void step4(Poco::Data::Session& session, const Tables& tables) {
    if (!tables.hasColumn("Session", "Points")) {
        session << "ALTER TABLE Session ADD Points REAL NOT NULL DEFAULT 0.;", now;
    }
    if (!tables.hasColumn("Entries", "SessionId")) {
        session << "ALTER TABLE Entries ADD SessionId INTEGER DEFAULT NULL;", now;
    }
    static constexpr const char* kEntriesWithSessionKey[] = {
        // Set SessionId as a foreign key in the Entries table.
        "ALTER TABLE Entries RENAME TO Entries_old;",
        R"(CREATE TABLE IF NOT EXISTS Entries ( ID INTEGER UNIQUE, SweepstakeId TEXT NOT NULL,
            UserId INTEGER NOT NULL, DailyEntries INTEGER NOT NULL, CreatedAt TEXT NOT NULL,
            SessionId INTEGER DEFAULT NULL, PRIMARY KEY(ID AUTOINCREMENT),
            FOREIGN KEY (SessionId) REFERENCES Session (ID), CHECK (DailyEntries >= 0));)",
        "INSERT INTO Entries SELECT * FROM Entries_old;",
        "DROP TABLE Entries_old;",
    };
    execute(session, kEntriesWithSessionKey);
}

void step5(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        R"(CREATE TABLE IF NOT EXISTS Offers( Id TEXT UNIQUE, Points REAL NOT NULL, UserId INTEGER,
            PRIMARY KEY("Id") );)",
    };
    execute(session, kStatements);
}

// Runs the body in one transaction; a failure rolls it back whole and raises with SQLite's code,
// taken before the rollback clears it.
template <typename Body>
void inTransaction(Poco::Data::Session& session, const char* begin, const std::string& doing, Body&& body) {
    const auto rollback = [&session] {
        try {
            session << "ROLLBACK", now;
        } catch (...) {
            // No transaction left to roll back (SQLite ended it itself).
        }
    };
    try {
        session << begin, now;
        body();
        session << "COMMIT", now;
    } catch (const Poco::Exception& error) {
        auto failure = withSqliteCode(session, error, doing);
        rollback();
        throw failure;
    } catch (...) {
        rollback();
        throw;
    }
}

void step6(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        // Backend posts (entries, award postbacks) not delivered yet, each stored with what it delivers.
        R"(CREATE TABLE IF NOT EXISTS Outbox ( ID INTEGER UNIQUE, Kind TEXT NOT NULL, UserId INTEGER,
            Payload TEXT NOT NULL, State INTEGER NOT NULL DEFAULT 0, CreatedAt TEXT NOT NULL,
            PRIMARY KEY(ID AUTOINCREMENT) );)",
    };
    execute(session, kStatements);
}

// The entries page shows each user's total of every entries row; summed at each ask, its cost
// grew with the years of history. The database keeps it with every change of Entries, whichever
// program makes the change (an older one that runs on this file too).
constexpr const char* kEntriesTotalTriggerNames[] = {
    "EntriesTotalAfterInsert",
    "EntriesTotalAfterUpdate",
    "EntriesTotalAfterDelete",
};

constexpr const char* kEntriesTotalTable =
    "CREATE TABLE IF NOT EXISTS EntriesTotal ( UserId INTEGER PRIMARY KEY, Total INTEGER NOT NULL "
    "DEFAULT 0 );";

constexpr const char* kEntriesTotalTriggers[] = {
    R"(CREATE TRIGGER IF NOT EXISTS EntriesTotalAfterInsert AFTER INSERT ON Entries BEGIN
            INSERT INTO EntriesTotal (UserId, Total) VALUES (NEW.UserId, NEW.DailyEntries)
                ON CONFLICT (UserId) DO UPDATE SET Total = Total + excluded.Total;
            END;)",
    R"(CREATE TRIGGER IF NOT EXISTS EntriesTotalAfterUpdate AFTER UPDATE OF UserId, DailyEntries ON Entries BEGIN
            UPDATE EntriesTotal SET Total = Total - OLD.DailyEntries WHERE UserId = OLD.UserId;
            INSERT INTO EntriesTotal (UserId, Total) VALUES (NEW.UserId, NEW.DailyEntries)
                ON CONFLICT (UserId) DO UPDATE SET Total = Total + excluded.Total;
            END;)",
    R"(CREATE TRIGGER IF NOT EXISTS EntriesTotalAfterDelete AFTER DELETE ON Entries BEGIN
            UPDATE EntriesTotal SET Total = Total - OLD.DailyEntries WHERE UserId = OLD.UserId;
            END;)",
};

void step7(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        kEntriesTotalTable,
        // The rows' sum once; a re-run replaces what an interrupted one left.
        "INSERT OR REPLACE INTO EntriesTotal (UserId, Total) SELECT UserId, sum(DailyEntries) FROM Entries "
        "GROUP BY UserId;",
    };
    execute(session, kStatements);
    execute(session, kEntriesTotalTriggers);
}

void step8(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        // Each post's key, sent with every attempt so that the backend applies it once.
        "ALTER TABLE Outbox ADD IdempotencyKey TEXT;",
        // Posts kept from before get keys of the same random form as new ones.
        R"(UPDATE Outbox SET IdempotencyKey = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' ||
            substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + (abs(random()) % 4), 1) ||
            substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))) WHERE IdempotencyKey IS NULL;)",
    };
    execute(session, kStatements);
}

// The time of ticks whose entries wait for the user's join (a backend away, a join refused), kept
// until the join credits them, in this run or a later one.
void step9(Poco::Data::Session& session, const Tables&) {
    static constexpr const char* kStatements[] = {
        R"(CREATE TABLE IF NOT EXISTS HeldEntries ( ID INTEGER UNIQUE, UserId INTEGER NOT NULL,
            SessionId INTEGER NOT NULL, Seconds INTEGER NOT NULL, EarnedAt TEXT NOT NULL,
            PRIMARY KEY(ID AUTOINCREMENT), FOREIGN KEY (SessionId) REFERENCES Session (ID),
            CHECK (Seconds > 0) );)",
    };
    execute(session, kStatements);
}

// One step of the schema: how it runs, and how a file shows that it has run. The second is only
// asked once every earlier step shows, so it tests what this step changes and nothing before.
// A new step goes at the end, and kLatestSchemaVersion grows with it.
struct Step {
    void (*run)(Poco::Data::Session&, const Tables&);
    bool (*applied)(const Tables&);
};

constexpr std::array kSteps{
    Step{step0,
         [](const Tables& t) {
             // The legacy power-up table lives until step 3 replaces it.
             return t.hasAll({"Session", "Users", "Sweepstakes", "Entries"}) &&
                    (t.has("PowerUps") || t.has("PowerUpsProgress"));
         }},
    Step{step1, [](const Tables& t) { return t.columnType("Users", "Points") == "real"; }},
    Step{step2, [](const Tables& t) { return !t.hasColumn("PowerUps", "OneDay"); }},
    Step{step3,
         [](const Tables& t) {
             return t.hasAll({"Partners", "PowerUpsList", "PowerUpsProgress"}) && !t.has("PowerUps");
         }},
    Step{step4,
         [](const Tables& t) {
             return t.hasColumn("Session", "Points") && t.hasColumn("Entries", "SessionId");
         }},
    Step{step5, [](const Tables& t) { return t.has("Offers"); }},
    Step{step6, [](const Tables& t) { return t.has("Outbox"); }},
    // The table and its triggers come in one transaction.
    Step{step7, [](const Tables& t) { return t.has("EntriesTotal"); }},
    Step{step8, [](const Tables& t) { return t.hasColumn("Outbox", "IdempotencyKey"); }},
    Step{step9, [](const Tables& t) { return t.has("HeldEntries"); }},
};
static_assert(kSteps.size() == kLatestSchemaVersion + 1, "one step per schema version");

}  // namespace

void checkIntegrity(Poco::Data::Session& session) {
    sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(session);
    if (db == nullptr) throw Poco::Data::SQLite::SQLiteException("No database to check (checking the file)");
    // The full check: the quick one passes an index whose keys are not its rows' (well-formed pages
    // holding wrong keys), and a run would then write through it. It stops after a few findings;
    // the record needs only the first.
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db, kIntegrityCheck, -1, &statement, nullptr);
    // Each row holds findings a line each. A row it could not finish ends the check with SQLite's
    // error, which is a finding too: the findings before it stay.
    std::vector<std::string> findings;
    while (result == SQLITE_OK || result == SQLITE_ROW) {
        result = sqlite3_step(statement);
        if (result != SQLITE_ROW) break;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        std::string_view rest = text != nullptr ? text : "";
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            findings.emplace_back(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    const int code = result == SQLITE_DONE ? SQLITE_CORRUPT : sqlite3_extended_errcode(db);
    if (result != SQLITE_DONE) findings.emplace_back(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    if (findings.size() == 1 && findings.front() == "ok" && result == SQLITE_DONE) return;
    std::string text = "Corrupt image: database disk image is malformed: ";
    for (std::size_t i = 0; i < findings.size(); ++i) text += (i == 0 ? "" : "; ") + findings[i];
    text += " (checking the file)";
    throw Poco::Data::SQLite::SQLiteException(text, code);
}

int schemaVersionForAppVersion(std::string_view appVersion) {
    static constexpr std::pair<std::string_view, int> kPrefixes[] = {
        {"0.14.", 5}, {"0.15.", 5}, {"0.16.", 5}, {"0.17.", 5}, {"0.13.", 4}, {"0.12.", 4},
        {"0.11.", 4}, {"0.10.", 4}, {"0.9.5", 3}, {"0.9.6", 3}, {"0.9.4", 2}, {"0.9.", 1},
    };
    for (const auto& [prefix, version] : kPrefixes) {
        if (appVersion.starts_with(prefix)) return version;
    }
    return 0;
}

int schemaVersionOfTables(Poco::Data::Session& session, int after) {
    const Tables tables(session);
    int version = after;
    while (version < kLatestSchemaVersion && kSteps[static_cast<std::size_t>(version + 1)].applied(tables))
        ++version;
    return version;
}

void runMigrationStep(Poco::Data::Session& session, int step) {
    if (step < 0 || step > kLatestSchemaVersion)
        throw std::out_of_range("No migration step " + std::to_string(step));
    // Table rebuilds copy rows whose parents may not exist yet; the switch has no effect inside
    // a transaction, so it is set around it.
    session << "PRAGMA foreign_keys=off", now;
    try {
        inTransaction(session, "BEGIN IMMEDIATE", "migration step " + std::to_string(step), [&] {
            const Tables tables(session);
            kSteps[static_cast<std::size_t>(step)].run(session, tables);
            // The version is part of the step's transaction: the step and its record commit together.
            session << "PRAGMA user_version=" + std::to_string(step), now;
        });
    } catch (...) {
        session << "PRAGMA foreign_keys=on", now;
        throw;
    }
    session << "PRAGMA foreign_keys=on", now;
}

void recordSchemaVersion(Poco::Data::Session& session, int version) {
    session << "PRAGMA user_version=" + std::to_string(version), now;
}

void createIndexes(Poco::Data::Session& session) {
    static constexpr const char* kIndexes[] = {
        // The entries credited through a session (the session queries' totals).
        "CREATE INDEX IF NOT EXISTS EntriesBySession ON Entries (SessionId, DailyEntries);",
        // A user's entries by the day of their row (today, yesterday, this week, all).
        "CREATE INDEX IF NOT EXISTS EntriesByUserAndTime ON Entries (UserId, CreatedAt, DailyEntries);",
        // Whether a user holds entries in a sweepstake.
        "CREATE INDEX IF NOT EXISTS EntriesBySweepstakeAndUser ON Entries (SweepstakeId, UserId);",
        // The latest sweepstakes first.
        "CREATE INDEX IF NOT EXISTS SweepstakesByEnd ON Sweepstakes (EndDate);",
        // The posts still to deliver, oldest first.
        "CREATE INDEX IF NOT EXISTS OutboxState ON Outbox (State, ID);",
    };
    // Deferred: a file that has them all is not written to.
    inTransaction(session, "BEGIN", "creating the indexes", [&] { execute(session, kIndexes); });
}

bool restoreEntriesTotals(Poco::Data::Session& session) {
    int present = 0;
    session << "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' "
               "AND tbl_name = 'Entries' COLLATE NOCASE AND name IN (?, ?, ?) COLLATE NOCASE",
        bind(std::string(kEntriesTotalTriggerNames[0])), bind(std::string(kEntriesTotalTriggerNames[1])),
        bind(std::string(kEntriesTotalTriggerNames[2])), into(present), now;
    int tables = 0;
    session
        << "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'EntriesTotal' COLLATE NOCASE",
        into(tables), now;
    if (tables == 1 && present == static_cast<int>(std::size(kEntriesTotalTriggerNames))) return false;
    inTransaction(session, "BEGIN IMMEDIATE", "restoring the entries totals", [&] {
        session << kEntriesTotalTable, now;
        // A name kept on another table would stop its creation on Entries.
        for (const char* name : kEntriesTotalTriggerNames)
            session << std::string("DROP TRIGGER IF EXISTS ") + name, now;
        execute(session, kEntriesTotalTriggers);
        // Changes made while a trigger was missing are in the rows only.
        session << "DELETE FROM EntriesTotal", now;
        session << "INSERT INTO EntriesTotal (UserId, Total) SELECT UserId, sum(DailyEntries) FROM Entries "
                   "GROUP BY UserId",
            now;
    });
    return true;
}

Poco::Data::SQLite::SQLiteException withSqliteCode(Poco::Data::Session& session, const Poco::Exception& error,
                                                   const std::string& doing) {
    int code = error.code();
    if (dynamic_cast<const Poco::Data::SQLite::SQLiteException*>(&error) != nullptr) {
        if (sqlite3* db = Poco::Data::SQLite::Utility::dbHandle(session)) code = sqlite3_extended_errcode(db);
    }
    return Poco::Data::SQLite::SQLiteException(error.displayText() + " (" + doing + ")", code);
}

}  // namespace app
