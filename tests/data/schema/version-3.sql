-- Schema version 3: partners, the power-up list and per-user progress.
--- 1
PRAGMA foreign_keys=off;
BEGIN TRANSACTION;
CREATE TABLE IF NOT EXISTS Partners (
    Id TEXT UNIQUE,
    Title TEXT UNIQUE NOT NULL,
    LogoPath TEXT NOT NULL,
    LoginRegexPattern TEXT,
    LoginErrorMsg TEXT,
    HtmlForm TEXT NOT NULL,
    SignupUrl TEXT NOT NULL,
    IsActive INTEGER DEFAULT 1,
    IsDefault INTEGER DEFAULT 0,
    PointRate REAL NOT NULL,
    PostbackId TEXT NOT NULL,
    PRIMARY KEY(Id)
);
-- Add foreign key to the existing Users.PartnerId column.
ALTER TABLE Users RENAME TO Users_old;
CREATE TABLE IF NOT EXISTS Users (
    ID INTEGER UNIQUE,
    UserName TEXT NOT NULL,
    PartnerId TEXT NOT NULL,
    Points REAL NOT NULL,
    ActiveSince TEXT,
    WonSweepstakeId TEXT NOT NULL DEFAULT '',
    Status INTEGER DEFAULT 1,
    PRIMARY KEY(ID AUTOINCREMENT),
    FOREIGN KEY (PartnerId) REFERENCES Partners (Id),
    CONSTRAINT UserPartner UNIQUE(UserName, PartnerId),
    CHECK (UserName != '' AND PartnerId != '')
);
-- Copy all data.
INSERT INTO Users SELECT * FROM Users_old;
DROP TABLE Users_old;
COMMIT;
PRAGMA foreign_keys=on;
--- 2
PRAGMA foreign_keys=off;
BEGIN TRANSACTION;
-- The list of all available PowerUps.
CREATE TABLE IF NOT EXISTS PowerUpsList (
    Id INTEGER UNIQUE,
    Title TEXT DEFAULT NULL,
    Points REAL DEFAULT 0.0,
    PRIMARY KEY(Id AUTOINCREMENT)
);
INSERT INTO PowerUpsList (Title, Points) VALUES
    ('One day streak', 1.0),
    ('Three days streak', 1.5),
    ('Seven days streak', 2.0);
-- Create table that connects Powerup progress value and user ID.
CREATE TABLE IF NOT EXISTS PowerUpsProgress (
    Id INTEGER UNIQUE,
    UserId INTEGER,
    PowerUpId INTEGER,
    Progress REAL DEFAULT 0.0,
    AccomplishedAt TEXT DEFAULT 'N/A',
    PRIMARY KEY(Id AUTOINCREMENT),
    FOREIGN KEY (UserId) REFERENCES Users (ID),
    FOREIGN KEY (PowerUpId) REFERENCES PowerUpsList (Id)
);
COMMIT;
PRAGMA foreign_keys=on;
--- 3
-- The program read the signed-in user ("SELECT ID FROM Users WHERE Status = 1;") and, when there
-- was one, copied the progress and bound that id; here the same in SQL alone.
INSERT INTO PowerUpsProgress (PowerUpId, Progress, AccomplishedAt)
SELECT ID, Progress, AccomplishedAt FROM PowerUps WHERE EXISTS (SELECT 1 FROM Users WHERE Status = 1);
UPDATE PowerUpsProgress SET UserId = (SELECT ID FROM Users WHERE Status = 1);
--- 4
DROP TABLE PowerUps;
--- version
PRAGMA user_version=3
