-- Schema version 8: the key that each backend post carries on every attempt.
--- 1
ALTER TABLE Outbox ADD IdempotencyKey TEXT;
--- version
PRAGMA user_version=8
