#include "app/core/SchemaMigrations.h"

#include <Poco/Data/Session.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

using namespace Poco::Data::Keywords;

namespace app {
namespace {

void execute(Poco::Data::Session& session, std::initializer_list<const char*> statements) {
    for (const char* sql : statements) {
        session << sql, now;
    }
}

void step0(Poco::Data::Session& session) {
    execute(session, {
        "CREATE TABLE IF NOT EXISTS Session ( ID INTEGER UNIQUE, StartedAt TEXT UNIQUE, ActiveTime INTEGER, "
        "UserId INTEGER, Archived INTEGER DEFAULT 0, PRIMARY KEY(ID AUTOINCREMENT) );",
        "CREATE TABLE IF NOT EXISTS Users ( ID INTEGER UNIQUE, UserName TEXT NOT NULL, PartnerId TEXT NOT NULL, "
        "Points INTEGER NOT NULL, ActiveSince TEXT, WonSweepstakeId TEXT NOT NULL DEFAULT '', "
        "Status INTEGER DEFAULT 1, PRIMARY KEY(ID AUTOINCREMENT), CONSTRAINT UserPartner UNIQUE(UserName, PartnerId), "
        "CHECK (UserName != '' AND PartnerId != ''));",
        "CREATE TABLE IF NOT EXISTS Sweepstakes ( ID TEXT UNIQUE, StartDate INTEGER NOT NULL, "
        "EndDate INTEGER NOT NULL, Reward TEXT NOT NULL, PRIMARY KEY(ID));",
        "CREATE TABLE IF NOT EXISTS Entries ( ID INTEGER UNIQUE, SweepstakeId TEXT NOT NULL, UserId INTEGER NOT NULL, "
        "DailyEntries INTEGER NOT NULL, CreatedAt TEXT NOT NULL, PRIMARY KEY(ID AUTOINCREMENT), "
        "CHECK (DailyEntries >= 0));",
        "CREATE TABLE IF NOT EXISTS PowerUps( OneDay REAL DEFAULT 0.0, ThreeDays REAL DEFAULT 0.0, "
        "SevenDays REAL DEFAULT 0.0 );",
        // The legacy table holds exactly one row; a re-run must not add another.
        "INSERT INTO PowerUps (OneDay) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM PowerUps);",
    });
}

void step1(Poco::Data::Session& session) {
    execute(session, {
        "ALTER TABLE Users RENAME TO Users_old;",
        "CREATE TABLE Users ( ID INTEGER UNIQUE, UserName TEXT NOT NULL, PartnerId TEXT NOT NULL, "
        "Points REAL NOT NULL, ActiveSince TEXT, WonSweepstakeId TEXT NOT NULL DEFAULT '', Status INTEGER DEFAULT 1, "
        "PRIMARY KEY(ID AUTOINCREMENT), CONSTRAINT UserPartner UNIQUE(UserName, PartnerId), "
        "CHECK (UserName != '' AND PartnerId != ''));",
        "INSERT INTO Users (ID, UserName, PartnerId, Points, ActiveSince, WonSweepstakeId, Status) "
        "SELECT * FROM Users_old;",
        "DROP TABLE Users_old;",
    });
}

void step2(Poco::Data::Session& session) {
    execute(session, {
        "ALTER TABLE PowerUps RENAME TO PowerUps_old;",
        "CREATE TABLE PowerUps ( ID INTEGER UNIQUE, Progress REAL DEFAULT 0.0, AccomplishedAt TEXT DEFAULT NULL, "
        "PRIMARY KEY(ID AUTOINCREMENT) );",
        "INSERT INTO PowerUps (Progress) SELECT OneDay FROM PowerUps_old;",
        "INSERT INTO PowerUps (Progress) SELECT (round(ThreeDays * 3)) FROM PowerUps_old;",
        "INSERT INTO PowerUps (Progress) SELECT (round(SevenDays * 7)) FROM PowerUps_old;",
        "UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 1 AND Progress = 1.0;",
        "UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 2 AND Progress = 3.0;",
        "UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 3 AND Progress = 7.0;",
        "DROP TABLE PowerUps_old;",
    });
}

void step3(Poco::Data::Session& session) {
    execute(session, {
        "CREATE TABLE IF NOT EXISTS Partners ( Id TEXT UNIQUE, Title TEXT UNIQUE NOT NULL, LogoPath TEXT NOT NULL, "
        "LoginRegexPattern TEXT, LoginErrorMsg TEXT, HtmlForm TEXT NOT NULL, SignupUrl TEXT NOT NULL, "
        "IsActive INTEGER DEFAULT 1, IsDefault INTEGER DEFAULT 0, PointRate REAL NOT NULL, PostbackId TEXT NOT NULL, "
        "PRIMARY KEY(Id) );",
        // Add foreign key to the existing Users.PartnerId column.
        "ALTER TABLE Users RENAME TO Users_old;",
        "CREATE TABLE IF NOT EXISTS Users ( ID INTEGER UNIQUE, UserName TEXT NOT NULL, PartnerId TEXT NOT NULL, "
        "Points REAL NOT NULL, ActiveSince TEXT, WonSweepstakeId TEXT NOT NULL DEFAULT '', Status INTEGER DEFAULT 1, "
        "PRIMARY KEY(ID AUTOINCREMENT), FOREIGN KEY (PartnerId) REFERENCES Partners (Id), "
        "CONSTRAINT UserPartner UNIQUE(UserName, PartnerId), CHECK (UserName != '' AND PartnerId != ''));",
        "INSERT INTO Users SELECT * FROM Users_old;",
        "DROP TABLE Users_old;",
        // The list of all available PowerUps; seeded once with fixed ids.
        "CREATE TABLE IF NOT EXISTS PowerUpsList ( Id INTEGER UNIQUE, Title TEXT DEFAULT NULL, Points REAL DEFAULT 0.0, "
        "PRIMARY KEY(Id AUTOINCREMENT) );",
        "INSERT OR IGNORE INTO PowerUpsList (Id, Title, Points) VALUES (1, 'One day streak', 1.0), "
        "(2, 'Three days streak', 1.5), (3, 'Seven days streak', 2.0);",
        // Connects power-up progress values and user ids.
        "CREATE TABLE IF NOT EXISTS PowerUpsProgress ( Id INTEGER UNIQUE, UserId INTEGER, PowerUpId INTEGER, "
        "Progress REAL DEFAULT 0.0, AccomplishedAt TEXT DEFAULT 'N/A', PRIMARY KEY(Id AUTOINCREMENT), "
        "FOREIGN KEY (UserId) REFERENCES Users (ID), FOREIGN KEY (PowerUpId) REFERENCES PowerUpsList (Id) );",
    });

    // The legacy progress belongs to the signed-in user; with several, to the one of the latest session.
    std::int32_t userId = 0;
    session << "SELECT ID FROM Users WHERE Status = 1 "
               "ORDER BY (SELECT max(Session.ID) FROM Session WHERE Session.UserId = Users.ID) DESC NULLS LAST, "
               "ID DESC LIMIT 1;",
        into(userId), now;
    if (userId != 0) {
        session << "INSERT INTO PowerUpsProgress (PowerUpId, Progress, AccomplishedAt) "
                   "SELECT ID, Progress, AccomplishedAt FROM PowerUps;",
            now;
        session << "UPDATE PowerUpsProgress SET UserId = ?;", use(userId), now;
    }
    execute(session, {"DROP TABLE PowerUps;"});
}

void step4(Poco::Data::Session& session) {
    execute(session, {
        "ALTER TABLE Session ADD Points REAL NOT NULL DEFAULT 0.;",
        "ALTER TABLE Entries ADD SessionId INTEGER DEFAULT NULL;",
        // Set SessionId as a foreign key in the Entries table.
        "ALTER TABLE Entries RENAME TO Entries_old;",
        "CREATE TABLE IF NOT EXISTS Entries ( ID INTEGER UNIQUE, SweepstakeId TEXT NOT NULL, UserId INTEGER NOT NULL, "
        "DailyEntries INTEGER NOT NULL, CreatedAt TEXT NOT NULL, SessionId INTEGER DEFAULT NULL, "
        "PRIMARY KEY(ID AUTOINCREMENT), FOREIGN KEY (SessionId) REFERENCES Session (ID), "
        "CHECK (DailyEntries >= 0));",
        "INSERT INTO Entries SELECT * FROM Entries_old;",
        "DROP TABLE Entries_old;",
    });
}

void step5(Poco::Data::Session& session) {
    execute(session, {
        "CREATE TABLE IF NOT EXISTS Offers( Id TEXT UNIQUE, Points REAL NOT NULL, UserId INTEGER, "
        "PRIMARY KEY(\"Id\") );",
    });
}

void step6(Poco::Data::Session& session) {
    execute(
        session,
        {
            // Backend posts (entries, award postbacks) not delivered yet, each stored with what it delivers.
            "CREATE TABLE IF NOT EXISTS Outbox ( ID INTEGER UNIQUE, Kind TEXT NOT NULL, UserId INTEGER, "
            "Payload TEXT NOT NULL, State INTEGER NOT NULL DEFAULT 0, CreatedAt TEXT NOT NULL, "
            "PRIMARY KEY(ID AUTOINCREMENT) );",
            "CREATE INDEX IF NOT EXISTS OutboxState ON Outbox (State, ID);",
        });
}

using Step = void (*)(Poco::Data::Session&);
constexpr std::array<Step, kLatestSchemaVersion + 1> kSteps{step0, step1, step2, step3, step4, step5, step6};

}  // namespace

int schemaVersionForAppVersion(std::string_view appVersion) {
    static constexpr std::pair<std::string_view, int> kPrefixes[] = {
        {"0.14.", 5}, {"0.15.", 5}, {"0.16.", 5}, {"0.17.", 5}, {"0.13.", 4}, {"0.12.", 4}, {"0.11.", 4},
        {"0.10.", 4}, {"0.9.5", 3}, {"0.9.6", 3}, {"0.9.4", 2}, {"0.9.", 1},
    };
    for (const auto& [prefix, version] : kPrefixes) {
        if (appVersion.starts_with(prefix)) return version;
    }
    return 0;
}

void runMigrationStep(Poco::Data::Session& session, int step) {
    const Step run = kSteps.at(static_cast<std::size_t>(step));
    // Table rebuilds copy rows whose parents may not exist yet; the switch has no effect inside
    // a transaction, so it is set around it.
    session << "PRAGMA foreign_keys=off", now;
    try {
        session << "BEGIN IMMEDIATE", now;
        run(session);
        // The version is part of the step's transaction: the step and its record commit together.
        session << "PRAGMA user_version=" + std::to_string(step), now;
        session << "COMMIT", now;
    } catch (...) {
        try {
            session << "ROLLBACK", now;
        } catch (...) {
            // No transaction left to roll back (SQLite ended it itself).
        }
        session << "PRAGMA foreign_keys=on", now;
        throw;
    }
    session << "PRAGMA foreign_keys=on", now;
}

}  // namespace app
