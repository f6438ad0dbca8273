-- Schema version 1: Users.Points from INTEGER to REAL.
--- 1
PRAGMA foreign_keys=off;
BEGIN TRANSACTION;
ALTER TABLE Users RENAME TO Users_old;
CREATE TABLE Users (
    ID INTEGER UNIQUE,
    UserName TEXT NOT NULL,
    PartnerId TEXT NOT NULL,
    Points REAL NOT NULL,
    ActiveSince TEXT,
    WonSweepstakeId TEXT NOT NULL DEFAULT '',
    Status INTEGER DEFAULT 1,
    PRIMARY KEY(ID AUTOINCREMENT),
    CONSTRAINT UserPartner UNIQUE(UserName, PartnerId),
    CHECK (UserName != '' AND PartnerId != '')
);
INSERT INTO Users (ID, UserName, PartnerId, Points, ActiveSince, WonSweepstakeId, Status)
SELECT * FROM Users_old;
DROP TABLE Users_old;
COMMIT;
PRAGMA foreign_keys=on;
--- version
PRAGMA user_version=1
