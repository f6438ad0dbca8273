#pragma once
// Older databases built from the schema's own statements (tests/data/schema/version-N.sql, as the
// programs of each version ran them), never by the program's migrations, filled with one story of
// rows in the shape of each version, and what that story must read as once migrated. A new
// migration step brings its own version-N.sql, and its table into the story.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace store_testing {

// A plain SQLite connection, apart from POCO and the program.
class SqliteFile {
  public:
    explicit SqliteFile(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            const std::string error = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error("open " + path.string() + ": " + error);
        }
    }
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(text + " in: " + sql);
        }
    }

    // The first column of every row.
    std::vector<std::string> column(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        std::vector<std::string> values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(statement);
        return values;
    }

    // Every row of the table in rowid order, its columns in table order as SQL literals (quote()),
    // so 12 and 12.0 differ, joined by '|'; without the column named `without`.
    std::vector<std::string> rows(const std::string& table, const std::string& without = std::string()) {
        std::string select;
        for (const auto& name : column("SELECT name FROM pragma_table_info('" + table + "')")) {
            if (name == without) continue;
            if (!select.empty()) select += " || '|' || ";
            select += "quote(\"" + name + "\")";
        }
        return column("SELECT " + select + " FROM \"" + table + "\" ORDER BY rowid");
    }

    std::vector<std::string> tables() {
        return column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    }

  private:
    sqlite3* db_ = nullptr;
};

// The texts of one version's file: its parts in order, the version record last.
inline std::vector<std::pair<std::string, std::string>> schemaTexts(int version) {
    const auto path = std::filesystem::path(ORBELIN_TEST_DATA_DIR) / "schema" /
                      ("version-" + std::to_string(version) + ".sql");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no schema file " + path.string());
    std::vector<std::pair<std::string, std::string>> texts;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("--- ", 0) == 0) {
            texts.emplace_back(line.substr(4), std::string());
        } else if (!texts.empty()) {
            texts.back().second += line + "\n";
        }
    }
    return texts;
}

// Runs the first `count` texts of the statements of one version (all of them, record included,
// when negative), each whole before the next, as the programs of that version did.
inline void runSchemaTexts(SqliteFile& file, int version, int count = -1) {
    int run = 0;
    for (const auto& [label, sql] : schemaTexts(version)) {
        if (count >= 0 && run == count) return;
        file.exec(sql);
        ++run;
    }
}

// A file at the given version as its program left it.
inline void buildSchema(SqliteFile& file, int version) {
    for (int v = 0; v <= version; ++v) runSchemaTexts(file, v);
}

// The story, written in the shape of the given version: three users (points stored as INTEGER and
// as REAL, a won sweepstake, signed in and out), sessions, sweepstakes, entries, the power-ups of
// the signed-in user (the legacy row, its day counts, then per-user rows), partners and claimed
// offers where the version has them.
inline void fillStory(SqliteFile& file, int version) {
    if (version >= 3) {
        file.exec(
            "INSERT INTO Partners VALUES "
            "('p1', 'Quintar', 'UI_IMG/Quintar.png', '[[:digit:]]+', 'Please insert a valid user ID', "
            "'<div></div>', 'https://example.test/q', 1, 1, 1.0, '00000000-0000-0000-0000-000000000001'), "
            "('p2', 'Kestro', 'UI_IMG/Kestro.png', NULL, NULL, '<form></form>', 'https://example.test/k', 1, "
            "0, "
            "10.0, '00000000-0000-0000-0000-000000000002')");
    }
    file.exec(
        "INSERT INTO Users VALUES (1, '1001', 'p1', 12, '2019-03-01 08:00:00', '', 0), "
        "(2, 'Zo\xc3\xab 7', 'p2', 7.25, '2019-03-02 09:30:00', 'sw-1', 1), "
        "(5, 'o''hara', 'p1', 0, NULL, '', 0)");
    if (version >= 4) {
        file.exec(
            "INSERT INTO Session VALUES (1, '2019-03-01 08:00:00', 600, 1, 0, 0.0), "
            "(2, '2019-03-02 09:30:00', 1200, 2, 0, 2.5), (3, '2019-03-08 10:00:00', 30, 2, 1, 1)");
    } else {
        file.exec(
            "INSERT INTO Session VALUES (1, '2019-03-01 08:00:00', 600, 1, 0), "
            "(2, '2019-03-02 09:30:00', 1200, 2, 0), (3, '2019-03-08 10:00:00', 30, 2, 1)");
    }
    file.exec(
        "INSERT INTO Sweepstakes VALUES ('sw-1', '2019-03-01 00:00:00', '2019-03-08 00:00:00', '500'), "
        "('sw-2', '2019-03-08 00:00:00', '2019-03-15 00:00:00', '1000')");
    if (version >= 4) {
        file.exec(
            "INSERT INTO Entries VALUES (1, 'sw-1', 2, 100, '2019-03-02 09:30:00', 2), "
            "(2, 'sw-2', 2, 250, '2019-03-08 10:00:00', 3), (4, 'sw-1', 1, 0, '2019-03-01 08:00:00', NULL)");
    } else {
        file.exec(
            "INSERT INTO Entries VALUES (1, 'sw-1', 2, 100, '2019-03-02 09:30:00'), "
            "(2, 'sw-2', 2, 250, '2019-03-08 10:00:00'), (4, 'sw-1', 1, 0, '2019-03-01 08:00:00')");
    }
    if (version <= 1) {
        file.exec("UPDATE PowerUps SET OneDay = 1.0, ThreeDays = 0.5, SevenDays = 1.0");
    } else if (version == 2) {
        file.exec("DELETE FROM PowerUps");
        file.exec(
            "INSERT INTO PowerUps VALUES (1, 1.0, 'N/A'), (2, 3.0, '2019-03-04 10:00:00'), (3, 4.0, NULL)");
    } else {
        file.exec(
            "INSERT INTO PowerUpsProgress VALUES (1, 2, 1, 1.0, '2019-03-02 09:30:00'), "
            "(2, 2, 2, 3.0, '2019-03-04 10:00:00'), (3, 2, 3, 5.0, ''), (4, 1, 1, 0.0, ''), "
            "(5, 1, 2, 0.0, ''), (6, 1, 3, 0.0, '')");
    }
    if (version >= 5) file.exec("INSERT INTO Offers VALUES ('offer-1', 12.5, 2), ('offer-2', 40, NULL)");
    if (version == 6 || version == 7) {
        file.exec(
            "INSERT INTO Outbox VALUES (3, 'entries', 2, '{\"entries\":100}', 0, '2019-03-08 10:00:00'), "
            "(7, 'postback', 2, '{\"points\":2.5}', 3, '2019-03-08 10:00:01')");
    } else if (version >= 8) {
        file.exec(
            "INSERT INTO Outbox VALUES (3, 'entries', 2, '{\"entries\":100}', 0, '2019-03-08 10:00:00', "
            "'6f1c2e0a-93b4-4d2e-a1f0-5c8e7b9d0a13'), "
            "(7, 'postback', 2, '{\"points\":2.5}', 3, '2019-03-08 10:00:01', "
            "'0b7d4f6e-2a9c-4e81-b3d5-7f60c1e2a948')");
    }
    if (version >= 9) file.exec("INSERT INTO HeldEntries VALUES (2, 2, 3, 1200, '2019-03-08 10:10:00')");
}

// The lookup indexes, as a run of the program left them (tests/data/schema/lookup-indexes.sql).
inline void addLookupIndexes(SqliteFile& file) {
    const auto path = std::filesystem::path(ORBELIN_TEST_DATA_DIR) / "schema" / "lookup-indexes.sql";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("no index file " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    file.exec(text.str());
}

// A long history of entries rows of the story's user 2, so that Entries spans many pages.
inline void addEntriesHistory(SqliteFile& file, int rows) {
    file.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
              ") INSERT INTO Entries (SweepstakeId, UserId, DailyEntries, CreatedAt, SessionId) SELECT 'sw-1', 2, "
              "100, datetime('2019-03-02 09:30:00', '-' || i || ' days'), 2 FROM n");
}

// The pages of one table's tree of one kind ("leaf", "internal"), numbered from 1 as SQLite does.
inline std::vector<int> treePages(SqliteFile& file, const std::string& table, const std::string& kind) {
    std::vector<int> pages;
    for (const auto& page : file.column("SELECT pageno FROM dbstat WHERE name = '" + table +
                                        "' AND pagetype = '" + kind + "' ORDER BY pageno"))
        pages.push_back(std::stoi(page));
    return pages;
}

inline int pageCount(SqliteFile& file) {
    return std::stoi(file.column("PRAGMA page_count").at(0));
}

// Overwrites whole pages (numbered from 1) with a pattern no page holds, as a failing disk or a
// stray write leaves them; the file is closed meanwhile.
inline void overwritePages(const std::filesystem::path& path, const std::vector<int>& pages) {
    int pageSize = 0;
    {
        SqliteFile file(path);
        pageSize = std::stoi(file.column("PRAGMA page_size").at(0));
    }
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!out) throw std::runtime_error("cannot open " + path.string());
    const std::string pattern(static_cast<std::size_t>(pageSize), '\xa5');
    for (const int page : pages) {
        out.seekp(static_cast<std::streamoff>(page - 1) * pageSize);
        out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
    }
    if (!out.flush()) throw std::runtime_error("cannot overwrite " + path.string());
}

// A file of the given version with the story whose pages a disk damaged after SQLite wrote it:
// version 5 with every page after the first overwritten, version 6 (as a run of the program left
// it, indexes and a long history included) with one page amid its entries rows.
inline void buildDamagedFile(const std::filesystem::path& path, int version) {
    std::vector<int> damaged;
    {
        SqliteFile file(path);
        buildSchema(file, version);
        fillStory(file, version);
        if (version >= 6) {
            addEntriesHistory(file, 2000);
            addLookupIndexes(file);
            const auto leaves = treePages(file, "Entries", "leaf");
            if (leaves.size() < 3) throw std::runtime_error("the entries rows fill no middle page");
            damaged.push_back(leaves[leaves.size() / 2]);
        } else {
            for (int page = 2; page <= pageCount(file); ++page) damaged.push_back(page);
        }
    }
    overwritePages(path, damaged);
}

// A current file whose lookup index holds keys that are not its rows' columns: well-formed pages with
// wrong keys, as a stray write of valid cells or a tool that rewrote the schema leaves them. Only a
// comparison of the index with its table shows it.
inline void buildIndexDamagedFile(const std::filesystem::path& path, int version) {
    SqliteFile file(path);
    buildSchema(file, version);
    fillStory(file, version);
    addEntriesHistory(file, 2000);
    addLookupIndexes(file);
    file.exec(
        "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = replace(sql, 'DailyEntries', 'SessionId') "
        "WHERE name = 'EntriesByUserAndTime'; PRAGMA writable_schema=OFF;");
}

struct TableRows {
    std::string table;
    std::vector<std::string> rows;
};

// The story of a file of the given version once it reached the latest one, written out by hand.
inline std::vector<TableRows> migratedStory(int version) {
    std::vector<TableRows> expected;
    expected.push_back(
        {"Users",
         {"1|'1001'|'p1'|12.0|'2019-03-01 08:00:00'|''|0",
          "2|'Zo\xc3\xab 7'|'p2'|7.25|'2019-03-02 09:30:00'|'sw-1'|1", "5|'o''hara'|'p1'|0.0|NULL|''|0"}});
    if (version >= 4) {
        expected.push_back({"Session",
                            {"1|'2019-03-01 08:00:00'|600|1|0|0.0", "2|'2019-03-02 09:30:00'|1200|2|0|2.5",
                             "3|'2019-03-08 10:00:00'|30|2|1|1.0"}});
    } else {
        expected.push_back({"Session",
                            {"1|'2019-03-01 08:00:00'|600|1|0|0.0", "2|'2019-03-02 09:30:00'|1200|2|0|0.0",
                             "3|'2019-03-08 10:00:00'|30|2|1|0.0"}});
    }
    expected.push_back({"Sweepstakes",
                        {"'sw-1'|'2019-03-01 00:00:00'|'2019-03-08 00:00:00'|'500'",
                         "'sw-2'|'2019-03-08 00:00:00'|'2019-03-15 00:00:00'|'1000'"}});
    const char* session1 = version >= 4 ? "2" : "NULL";
    const char* session2 = version >= 4 ? "3" : "NULL";
    expected.push_back({"Entries",
                        {std::string("1|'sw-1'|2|100|'2019-03-02 09:30:00'|") + session1,
                         std::string("2|'sw-2'|2|250|'2019-03-08 10:00:00'|") + session2,
                         "4|'sw-1'|1|0|'2019-03-01 08:00:00'|NULL"}});
    if (version <= 1) {
        // Fractions of the targets become day counts (round(1.5) is 2.0), 'N/A' where complete.
        expected.push_back({"PowerUpsProgress", {"1|2|1|1.0|'N/A'", "2|2|2|2.0|NULL", "3|2|3|7.0|'N/A'"}});
    } else if (version == 2) {
        expected.push_back(
            {"PowerUpsProgress", {"1|2|1|1.0|'N/A'", "2|2|2|3.0|'2019-03-04 10:00:00'", "3|2|3|4.0|NULL"}});
    } else {
        expected.push_back({"PowerUpsProgress",
                            {"1|2|1|1.0|'2019-03-02 09:30:00'", "2|2|2|3.0|'2019-03-04 10:00:00'",
                             "3|2|3|5.0|''", "4|1|1|0.0|''", "5|1|2|0.0|''", "6|1|3|0.0|''"}});
    }
    expected.push_back(
        {"PowerUpsList",
         {"1|'One day streak'|1.0", "2|'Three days streak'|1.5", "3|'Seven days streak'|2.0"}});
    if (version >= 3) {
        expected.push_back(
            {"Partners",
             {"'p1'|'Quintar'|'UI_IMG/Quintar.png'|'[[:digit:]]+'|'Please insert a valid user ID'|"
              "'<div></div>'|'https://example.test/q'|1|1|1.0|'00000000-0000-0000-0000-000000000001'",
              "'p2'|'Kestro'|'UI_IMG/Kestro.png'|NULL|NULL|'<form></form>'|'https://example.test/k'|1|0|"
              "10.0|'00000000-0000-0000-0000-000000000002'"}});
    } else {
        expected.push_back({"Partners", {}});
    }
    if (version >= 5) {
        expected.push_back({"Offers", {"'offer-1'|12.5|2", "'offer-2'|40.0|NULL"}});
    } else {
        expected.push_back({"Offers", {}});
    }
    // Every version's rows reach the totals once migrated.
    expected.push_back({"EntriesTotal", {"1|0", "2|350"}});
    if (version >= 6) {
        expected.push_back({"Outbox",
                            {"3|'entries'|2|'{\"entries\":100}'|0|'2019-03-08 10:00:00'",
                             "7|'postback'|2|'{\"points\":2.5}'|3|'2019-03-08 10:00:01'"}});
    } else {
        expected.push_back({"Outbox", {}});
    }
    if (version >= 9) {
        expected.push_back({"HeldEntries", {"2|2|3|1200|'2019-03-08 10:10:00'"}});
    } else {
        expected.push_back({"HeldEntries", {}});
    }
    return expected;
}

// The keys of the story's posts once migrated: those a version-8 file holds, or new random ones of
// the same form, one for each post.
inline void expectOutboxKeys(SqliteFile& file, int version) {
    const auto keys = file.column("SELECT IdempotencyKey FROM Outbox ORDER BY ID");
    if (version >= 8) {
        EXPECT_EQ(keys, (std::vector<std::string>{"6f1c2e0a-93b4-4d2e-a1f0-5c8e7b9d0a13",
                                                  "0b7d4f6e-2a9c-4e81-b3d5-7f60c1e2a948"}));
        return;
    }
    EXPECT_EQ(keys.size(), version >= 6 ? 2u : 0u);
    for (const auto& key : keys)
        EXPECT_EQ(file.column("SELECT '" + key +
                              "' GLOB '[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-"
                              "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-4[0-9a-f][0-9a-f][0-9a-f]-"
                              "[89ab][0-9a-f][0-9a-f][0-9a-f]-*' AND length('" +
                              key + "') = 36"),
                  std::vector<std::string>{"1"})
            << key;
    if (keys.size() == 2) {
        EXPECT_NE(keys[0], keys[1]);
    }
}

// Every table of the file holds exactly the story's rows, and no other table is left.
inline void expectStory(const std::filesystem::path& path, int version) {
    SqliteFile file(path);
    std::vector<std::string> tables;
    for (const auto& [table, rows] : migratedStory(version)) {
        // The posts' keys are random where the migration made them; they are looked at apart.
        EXPECT_EQ(file.rows(table, table == "Outbox" ? "IdempotencyKey" : ""), rows)
            << table << " of a file of version " << version;
        tables.push_back(table);
    }
    expectOutboxKeys(file, version);
    tables.push_back("sqlite_sequence");
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(file.tables(), tables) << "version " << version;
    // Ids are never handed out again.
    std::vector<std::string> sequences = {"Entries=4", "PowerUpsList=3",
                                          version <= 2 ? "PowerUpsProgress=3" : "PowerUpsProgress=6",
                                          "Session=3", "Users=5"};
    if (version >= 6) sequences.insert(sequences.begin() + 1, "Outbox=7");
    if (version >= 9) sequences.insert(sequences.begin() + 1, "HeldEntries=2");
    EXPECT_EQ(file.column("SELECT name || '=' || seq FROM sqlite_sequence ORDER BY name"), sequences)
        << "version " << version;
}

// The schema as SQLite keeps it, blanks and case aside, without the lookup indexes (which no
// version's statements make): equal texts mean equal tables, keys and constraints.
inline std::vector<std::string> schemaOf(const std::filesystem::path& path) {
    SqliteFile file(path);
    return file.column(
        "SELECT type || ' ' || name || ': ' || "
        "lower(replace(replace(replace(coalesce(sql, ''), ' ', ''), char(10), ''), char(9), '')) "
        "FROM sqlite_master WHERE NOT (type = 'index' AND sql IS NOT NULL) ORDER BY type, name");
}

// A file at the latest version built from the schema's own statements alone.
inline void buildReference(const std::filesystem::path& path, int version) {
    SqliteFile file(path);
    buildSchema(file, version);
}

}  // namespace store_testing
