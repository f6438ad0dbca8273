-- Schema version 2: the legacy power-up row becomes three rows of day counts.
--- 1
PRAGMA foreign_keys=off;
BEGIN TRANSACTION;
ALTER TABLE PowerUps RENAME TO PowerUps_old;
CREATE TABLE PowerUps (
    ID INTEGER UNIQUE,
    Progress REAL DEFAULT 0.0,
    AccomplishedAt TEXT DEFAULT NULL,
    PRIMARY KEY(ID AUTOINCREMENT)
);
INSERT INTO PowerUps (Progress) SELECT OneDay FROM PowerUps_old;
INSERT INTO PowerUps (Progress) SELECT (round(ThreeDays * 3)) FROM PowerUps_old;
INSERT INTO PowerUps (Progress) SELECT (round(SevenDays * 7)) FROM PowerUps_old;
UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 1 AND Progress = 1.0;
UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 2 AND Progress = 3.0;
UPDATE PowerUps SET AccomplishedAt = 'N/A' WHERE ID = 3 AND Progress = 7.0;
DROP TABLE PowerUps_old;
COMMIT;
PRAGMA foreign_keys=on;
--- version
PRAGMA user_version=2
