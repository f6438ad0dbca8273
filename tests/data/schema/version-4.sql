-- Schema version 4: session points and the session of an entries row.
--- 1
ALTER TABLE Session ADD Points REAL NOT NULL DEFAULT 0.;
--- 2
PRAGMA foreign_keys=off;
BEGIN TRANSACTION;
-- Add the SessionId column to the Entries table.
ALTER TABLE Entries ADD SessionId INTEGER DEFAULT NULL;
-- Set SessionId as a foreign key in the Entries table.
ALTER TABLE Entries RENAME TO Entries_old;
CREATE TABLE IF NOT EXISTS Entries (
    ID INTEGER UNIQUE,
    SweepstakeId TEXT NOT NULL,
    UserId INTEGER NOT NULL,
    DailyEntries INTEGER NOT NULL,
    CreatedAt TEXT NOT NULL,
    SessionId INTEGER DEFAULT NULL,
    PRIMARY KEY(ID AUTOINCREMENT),
    FOREIGN KEY (SessionId) REFERENCES Session (ID),
    CHECK (DailyEntries >= 0)
);
-- Copy all data.
INSERT INTO Entries SELECT * FROM Entries_old;
DROP TABLE Entries_old;
COMMIT;
PRAGMA foreign_keys=on;
--- version
PRAGMA user_version=4
