-- Schema version 6: backend posts waiting to be delivered.
--- 1
CREATE TABLE IF NOT EXISTS Outbox (
    ID INTEGER UNIQUE,
    Kind TEXT NOT NULL,
    UserId INTEGER,
    Payload TEXT NOT NULL,
    State INTEGER NOT NULL DEFAULT 0,
    CreatedAt TEXT NOT NULL,
    PRIMARY KEY(ID AUTOINCREMENT)
);
--- 2
--- version
PRAGMA user_version=6
