-- Schema version 7: each user's entries total, kept by the database with every change of Entries.
--- 1
BEGIN TRANSACTION;
CREATE TABLE IF NOT EXISTS EntriesTotal ( UserId INTEGER PRIMARY KEY, Total INTEGER NOT NULL DEFAULT 0 );
INSERT OR REPLACE INTO EntriesTotal (UserId, Total) SELECT UserId, sum(DailyEntries) FROM Entries GROUP BY UserId;
CREATE TRIGGER IF NOT EXISTS EntriesTotalAfterInsert AFTER INSERT ON Entries BEGIN
    INSERT INTO EntriesTotal (UserId, Total) VALUES (NEW.UserId, NEW.DailyEntries)
        ON CONFLICT (UserId) DO UPDATE SET Total = Total + excluded.Total;
END;
CREATE TRIGGER IF NOT EXISTS EntriesTotalAfterUpdate AFTER UPDATE OF UserId, DailyEntries ON Entries BEGIN
    UPDATE EntriesTotal SET Total = Total - OLD.DailyEntries WHERE UserId = OLD.UserId;
    INSERT INTO EntriesTotal (UserId, Total) VALUES (NEW.UserId, NEW.DailyEntries)
        ON CONFLICT (UserId) DO UPDATE SET Total = Total + excluded.Total;
END;
CREATE TRIGGER IF NOT EXISTS EntriesTotalAfterDelete AFTER DELETE ON Entries BEGIN
    UPDATE EntriesTotal SET Total = Total - OLD.DailyEntries WHERE UserId = OLD.UserId;
END;
COMMIT;
--- version
PRAGMA user_version=7
