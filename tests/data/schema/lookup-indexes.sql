-- The lookup indexes, as a run of the program leaves them in its file (no schema version makes
-- them; every open makes the missing ones).
CREATE INDEX IF NOT EXISTS EntriesBySession ON Entries (SessionId, DailyEntries);
CREATE INDEX IF NOT EXISTS EntriesByUserAndTime ON Entries (UserId, CreatedAt, DailyEntries);
CREATE INDEX IF NOT EXISTS EntriesBySweepstakeAndUser ON Entries (SweepstakeId, UserId);
CREATE INDEX IF NOT EXISTS SweepstakesByEnd ON Sweepstakes (EndDate);
CREATE INDEX IF NOT EXISTS OutboxState ON Outbox (State, ID);
