#pragma once
// The store fixture: a migrated database in the sandbox, a second raw connection to arrange and
// inspect rows, SQLite's clock that a case can fix, a non-UTC local zone and captured log records
// (debug included).

#include "app/core/SqliteRepository.h"
#include "app/core/data/Partner.h"
#include "platform/env/Environment.h"
#include "platform/log/Log.h"
#include "tests/app/core/SqliteClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace store_testing {

inline constexpr const char* kAppVersion = "0.17.0";
// The store's wait for another program's lock in these cases, short so that one that meets a lock
// stays quick.
inline constexpr std::chrono::milliseconds kLockWait{300};

// Local time 5:30 east of UTC, so local and UTC texts always differ. Needs no zone files. Not
// setenv: the web engine's thread runs by now (see Environment.h).
inline void useTestTimeZone() {
    platform::env::set({{"TZ", "ORB-05:30"}});
    ::tzset();
}

// Lets debug records through while it lives.
class DebugLogs {
public:
    DebugLogs() : previous_(platform::log::maxSeverity()) { platform::log::setMaxSeverity(platform::log::Severity::debug); }
    ~DebugLogs() { platform::log::setMaxSeverity(previous_); }
    DebugLogs(const DebugLogs&) = delete;
    DebugLogs& operator=(const DebugLogs&) = delete;

private:
    platform::log::Severity previous_;
};

inline Poco::Data::Session openRaw(const std::filesystem::path& path) {
    Poco::Data::SQLite::Connector::registerConnector();
    return Poco::Data::Session(Poco::Data::SQLite::Connector::KEY, path.string());
}

inline std::int32_t userVersion(Poco::Data::Session& session) {
    std::int32_t version = -1;
    session << "PRAGMA user_version", Poco::Data::Keywords::into(version), Poco::Data::Keywords::now;
    return version;
}

inline std::int64_t countRows(Poco::Data::Session& session, const std::string& table) {
    std::int64_t count = 0;
    session << "SELECT count(*) FROM " + table, Poco::Data::Keywords::into(count), Poco::Data::Keywords::now;
    return count;
}

inline std::vector<std::string> tableNames(Poco::Data::Session& session) {
    std::vector<std::string> names;
    session << "SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' ORDER BY name",
        Poco::Data::Keywords::into(names), Poco::Data::Keywords::now;
    return names;
}

inline std::vector<std::string> columnNames(Poco::Data::Session& session, const std::string& table) {
    std::vector<std::string> names;
    session << "SELECT name FROM pragma_table_info(?)", Poco::Data::Keywords::bind(table),
        Poco::Data::Keywords::into(names), Poco::Data::Keywords::now;
    return names;
}

// The local date-time text of now plus an offset, as the store writes it.
inline std::string localText(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Unix seconds of today's local midnight plus whole days and seconds.
inline std::time_t localMidnight(int daysFromToday, int seconds = 0) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = seconds;
    local.tm_mday += daysFromToday;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

inline app::data::Partner makePartner(const std::string& id, const std::string& title, double pointRate = 1.0,
                                      bool isDefault = false) {
    app::data::Partner partner;
    partner.Id = id;
    partner.Title = title;
    partner.LogoPath = "UI_IMG/" + title + ".png";
    partner.LoginRegexPattern = "[[:digit:]]+";
    partner.LoginErrorMsg = "Please insert a valid user ID";
    partner.HtmlForm = "<div class='tooltip'></div>";
    partner.SignupUrl = "https://example.test/how-to-claim-rewards-" + title;
    partner.PostbackId = "00000000-0000-0000-0000-0000000000" + std::to_string(title.size() % 10) + "0";
    partner.PointRate = pointRate;
    partner.IsActive = true;
    partner.IsDefault = isDefault;
    return partner;
}

class StoreTest : public testing_support::SandboxTest {
protected:
    void SetUp() override {
        useTestTimeZone();
        path = sandbox / "data.db";
        repo = std::make_unique<app::SqliteRepository>(path.wstring(), kAppVersion, "0.0.0", kLockWait);
        raw.emplace(openRaw(path));
        repo->insertPartners({makePartner("p1", "Quintar", 1.0, true), makePartner("p2", "Kestro", 10.0)});
    }

    void exec(const std::string& sql) { *raw << sql, Poco::Data::Keywords::now; }

    // Removes every table behind the repository's back: each later statement of it fails.
    void breakStore() {
        for (const auto& name : tableNames(*raw)) exec("DROP TABLE " + name);
    }

    // First: the connections below use it until they close.
    SqliteClock sqliteClock;
    std::filesystem::path path;
    std::unique_ptr<app::SqliteRepository> repo;
    std::optional<Poco::Data::Session> raw;
    DebugLogs debugLogs;
    testing_support::LogCapture logs;
};

}  // namespace store_testing
