-- Schema version 9: the time of ticks whose entries wait for the user's join.
--- 1
CREATE TABLE IF NOT EXISTS HeldEntries ( ID INTEGER UNIQUE, UserId INTEGER NOT NULL,
    SessionId INTEGER NOT NULL, Seconds INTEGER NOT NULL, EarnedAt TEXT NOT NULL,
    PRIMARY KEY(ID AUTOINCREMENT), FOREIGN KEY (SessionId) REFERENCES Session (ID),
    CHECK (Seconds > 0) );
--- version
PRAGMA user_version=9
