-- Schema version 5: claimed offers.
--- 1
CREATE TABLE IF NOT EXISTS Offers(
    Id TEXT UNIQUE,
    Points REAL NOT NULL,
    UserId INTEGER,
    PRIMARY KEY("Id")
);
--- version
PRAGMA user_version=5
