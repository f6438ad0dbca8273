-- Schema version 0: the first schema. The statements as the programs of that version sent them;
-- each part after a "--- " line is one text, run whole before the next one.
--- 1
CREATE TABLE IF NOT EXISTS Session ( ID INTEGER UNIQUE, StartedAt TEXT UNIQUE, ActiveTime INTEGER, UserId INTEGER, Archived INTEGER DEFAULT 0, PRIMARY KEY(ID AUTOINCREMENT) );
--- 2
CREATE TABLE IF NOT EXISTS Users ( ID INTEGER UNIQUE, UserName TEXT NOT NULL, PartnerId TEXT NOT NULL, Points INTEGER NOT NULL, ActiveSince TEXT, WonSweepstakeId TEXT NOT NULL DEFAULT '', Status INTEGER DEFAULT 1, PRIMARY KEY(ID AUTOINCREMENT), CONSTRAINT UserPartner UNIQUE(UserName, PartnerId), CHECK (UserName != '' AND PartnerId != ''));
--- 3
CREATE TABLE IF NOT EXISTS Sweepstakes ( ID TEXT UNIQUE, StartDate INTEGER NOT NULL, EndDate INTEGER NOT NULL, Reward TEXT NOT NULL, PRIMARY KEY(ID));
--- 4
CREATE TABLE IF NOT EXISTS Entries ( ID INTEGER UNIQUE, SweepstakeId TEXT NOT NULL, UserId INTEGER NOT NULL, DailyEntries INTEGER NOT NULL, CreatedAt TEXT NOT NULL, PRIMARY KEY(ID AUTOINCREMENT), CHECK (DailyEntries >= 0));
--- 5
CREATE TABLE IF NOT EXISTS PowerUps( OneDay REAL DEFAULT 0.0, ThreeDays REAL DEFAULT 0.0, SevenDays REAL DEFAULT 0.0 ); INSERT INTO PowerUps (OneDay) VALUES(0); 
--- version
PRAGMA user_version=0
