#include "common/AppSettings.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"
#include "utils/Paths.h"
#include "utils/System.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <functional>
#include <optional>
#include <vector>

namespace {

using nlohmann::json;
using platform::log::Severity;
using testing_support::LogCapture;
using testing_support::modeOf;
using testing_support::SandboxTest;

std::string ubjson(const json& value) {
    const auto bytes = json::to_ubjson(value, false, false);
    return std::string(bytes.begin(), bytes.end());
}

// Values that differ from every default, so a loaded file can be told from a reset.
const json kStored = {{"IsFirstRun", false}, {"IsStopped", true}, {"Uid", "u-1"}, {"BgNotif", false}};

json withKey(json value, const std::string& key, json keyValue) {
    value[key] = std::move(keyValue);
    return value;
}

json without(json value, const std::string& key) {
    value.erase(key);
    return value;
}

class AppSettingsTest : public SandboxTest {
  protected:
    std::filesystem::path folder() const { return sandbox / "data" / "Orbelin"; }
    std::filesystem::path mainFile() const { return folder() / "config.dat"; }
    std::filesystem::path legacyFile() const { return folder() / "config.json"; }

    std::unique_ptr<common::AppSettings> make() const {
        return std::make_unique<common::AppSettings>(utils::pathToWide(mainFile()));
    }
    json storedMain() const { return json::from_ubjson(testing_support::readFile(mainFile())); }
    // The contents of the files set aside from the named one.
    std::vector<std::string> setAsideContents(const std::string& name) const {
        std::vector<std::string> contents;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder(), ec))
            if (entry.path().filename().string().rfind(name + ".corrupt-", 0) == 0)
                contents.push_back(testing_support::readFile(entry.path()));
        return contents;
    }
};

enum class Legacy { none, kept, removed, setAside };

struct FileCase {
    const char* name;
    std::optional<std::string> main;
    std::optional<std::string> legacy;
    bool loaded;   // the stored values, else the defaults
    bool bgNotif;  // when loaded
    Legacy legacyAfter;
    std::vector<const char*> errors;  // texts of error records, in order
    // The one key that takes its default while every other stored value is kept (not loaded).
    const char* defaulted = nullptr;
};

// The stored values with one more key, "deep": arrays nested so that the whole file is `depth`
// levels deep (the object is one).
std::string nestedStored(std::size_t depth) {
    const std::string stored = ubjson(kStored);
    const std::size_t arrays = depth - 1;
    return stored.substr(0, stored.size() - 1) + "i\x04" + "deep" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
}

// The same as JSON text, as an older version wrote it.
std::string nestedText(std::size_t depth) {
    const std::string stored = kStored.dump();
    const std::size_t arrays = depth - 1;
    return stored.substr(0, stored.size() - 1) + R"(,"deep":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
}

// The stored values followed by no-op markers up to `size` bytes: a whole settings file of that size.
std::string paddedStored(std::size_t size) {
    std::string stored = ubjson(kStored);
    stored.resize(size, 'N');
    return stored;
}

// The stored values with one more key, "many": an array of nulls, so that the file holds `values`
// values in all (the object and its four are five, the array one).
json withValues(std::size_t values) {
    return withKey(kStored, "many", json(values - 6, nullptr));
}

// A UBJSON array of `size` bytes typed as objects, whose elements are all empty: one byte each, the
// format's smallest value that builds something.
std::string emptyObjects(std::size_t size) {
    constexpr std::size_t kHeader = 9;  // '[' '$' '{' '#' 'l' and a 32-bit count
    const std::size_t count = size - kHeader;
    std::string bytes = "[${#l";
    for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>((count >> shift) & 0xFF);
    return bytes + std::string(count, '}');
}

std::vector<FileCase> fileCases() {
    const std::string truncated = ubjson(kStored).substr(0, ubjson(kStored).size() - 3);
    constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
    return {
        {"none", std::nullopt, std::nullopt, false, true, Legacy::none, {}},
        {"legacy only", std::nullopt, kStored.dump(2), true, false, Legacy::removed, {}},
        {"both",
         ubjson(kStored),
         R"({"IsFirstRun": true, "IsStopped": false, "Uid": "other"})",
         true,
         false,
         Legacy::kept,
         {}},
        {"legacy that does not parse",
         std::nullopt,
         "{\"IsFirstRun\": fal",
         false,
         true,
         Legacy::setAside,
         {"parse_error", "Failed to load settings: ", "could not be read, moved to"}},
        {"legacy with a wrong type",
         std::nullopt,
         withKey(kStored, "Uid", 7).dump(),
         false,
         false,  // BgNotif as stored
         Legacy::setAside,
         {"Failed to load settings: ", "could not be read, moved to"},
         "Uid"},
        // Both ways in for JSON text, at the readers' nesting bound and one beyond.
        {"legacy nested 256 levels", std::nullopt, nestedText(256), true, false, Legacy::removed, {}},
        {"legacy nested 257 levels",
         std::nullopt,
         nestedText(257),
         false,
         true,
         Legacy::setAside,
         {"JSON nested deeper than 256 levels in \"deep\"",
          "Failed to load settings: ", "could not be read, moved to"}},
        {"plain json in config.dat nested 256 levels",
         nestedText(256),
         std::nullopt,
         true,
         false,
         Legacy::none,
         {"parse_error.113"}},
        {"plain json in config.dat nested 257 levels",
         nestedText(257),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"parse_error.113", "Failed to load settings: JSON nested deeper than 256 levels in \"deep\"",
          "could not be read, moved to"}},
        {"plain json in config.dat",
         kStored.dump(),
         std::nullopt,
         true,
         false,
         Legacy::none,
         {"parse_error.113"}},
        {"empty",
         std::string(),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"parse_error", "Failed to load settings: ", "could not be read, moved to"}},
        {"truncated",
         truncated,
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"parse_error", "Failed to load settings: ", "could not be read, moved to"}},
        {"IsStopped as a number",
         ubjson(withKey(kStored, "IsStopped", 1)),
         std::nullopt,
         false,
         false,  // BgNotif as stored
         Legacy::none,
         {"Failed to load settings: ", "could not be read, moved to"},
         "IsStopped"},
        {"Uid missing",
         ubjson(without(kStored, "Uid")),
         std::nullopt,
         false,
         false,  // BgNotif as stored
         Legacy::none,
         {"Failed to load settings: ", "could not be read, moved to"},
         "Uid"},
        {"not an object",
         ubjson(json::array({1, 2})),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"Failed to load settings: ", "could not be read, moved to"}},
        // Deeper than the stack would hold, read by recursion.
        {"30000 nested arrays",
         std::string(30000, '[') + std::string(30000, ']'),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"nested deeper than", "Failed to load settings: ", "could not be read, moved to"}},
        {"nested 256 levels", nestedStored(256), std::nullopt, true, false, Legacy::none, {}},
        {"nested 257 levels",
         nestedStored(257),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"nested deeper than", "Failed to load settings: ", "could not be read, moved to"}},
        // A count of 2^40 nulls in 13 bytes, one of 10^8 flags in 9: more than the file can hold.
        {"2^40 counted nulls",
         std::string("[$Z#L\0\0\x01\0\0\0\0\0", 13),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"count beyond the input", "Failed to load settings: ", "could not be read, moved to"}},
        {"10^8 counted flags",
         std::string("[$T#l\x05\xF5\xE1\0", 9),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"count beyond the input", "Failed to load settings: ", "could not be read, moved to"}},
        {"16 MiB", paddedStored(kMaxBytes), std::nullopt, true, false, Legacy::none, {}},
        {"16 MiB and a byte",
         paddedStored(kMaxBytes + 1),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"has 16777217 bytes, more than 16777216", "could not be read, moved to"}},
        // What the bytes build: at the bound of values and one beyond, in both formats.
        {"4096 values", ubjson(withValues(4096)), std::nullopt, true, false, Legacy::none, {}},
        {"4097 values",
         ubjson(withValues(4097)),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"UBJSON of more than 4096 values", "Failed to load settings: ", "could not be read, moved to"}},
        {"legacy of 4096 values", std::nullopt, withValues(4096).dump(), true, false, Legacy::removed, {}},
        {"legacy of 4097 values",
         std::nullopt,
         withValues(4097).dump(),
         false,
         true,
         Legacy::setAside,
         {"JSON of more than 4096 values", "Failed to load settings: ", "could not be read, moved to"}},
        // 16 MiB of the smallest values: some GiB once built.
        {"16 MiB of empty objects",
         emptyObjects(kMaxBytes),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"UBJSON of more than 4096 values", "Failed to load settings: ", "could not be read, moved to"}},
        {"BgNotif absent", ubjson(without(kStored, "BgNotif")), std::nullopt, true, true, Legacy::none, {}},
        {"BgNotif as text",
         ubjson(withKey(kStored, "BgNotif", "no")),
         std::nullopt,
         false,
         true,
         Legacy::none,
         {"Failed to load settings: ", "could not be read, moved to"},
         "BgNotif"},
    };
}

TEST_F(AppSettingsTest, FileStates) {
    for (const auto& c : fileCases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(sandbox / "data");
        if (c.main) sandbox.write("data/Orbelin/config.dat", *c.main);
        if (c.legacy) sandbox.write("data/Orbelin/config.json", *c.legacy);

        LogCapture log;
        auto settings = make();
        settings->loadOrMigrate();

        // Each key as stored, or its default.
        const auto kept = [&](const std::string& key) {
            return (c.loaded || c.defaulted != nullptr) && (c.defaulted == nullptr || key != c.defaulted);
        };
        EXPECT_EQ(settings->isFirstRun(), !kept("IsFirstRun"));
        EXPECT_EQ(settings->isStopped(), kept("IsStopped"));
        EXPECT_EQ(settings->getUid(), kept("Uid") ? "u-1" : utils::getMachineGuid());
        EXPECT_EQ(settings->getBgNotif(), kept("BgNotif") ? c.bgNotif : true);

        std::vector<std::string> errors;
        for (const auto& entry : log.entries())
            if (entry.severity == Severity::error) errors.push_back(entry.message);
        ASSERT_EQ(errors.size(), c.errors.size());
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_NE(errors[i].find(c.errors[i]), std::string::npos) << errors[i];
        for (const auto& error : errors) {
            if (error.find("Failed to load settings: ") != std::string::npos) {
                EXPECT_NE(error.find(". Loading default..."), std::string::npos);
            }
        }

        EXPECT_TRUE(std::filesystem::is_directory(folder()));
        switch (c.legacyAfter) {
            case Legacy::none:
                EXPECT_FALSE(std::filesystem::exists(legacyFile()));
                break;
            case Legacy::kept:
                EXPECT_EQ(testing_support::readFile(legacyFile()), *c.legacy);
                break;
            case Legacy::removed:
                EXPECT_FALSE(std::filesystem::exists(legacyFile()));
                // Migrated values are in the new file before the old one goes.
                EXPECT_EQ(storedMain(), kStored);
                break;
            case Legacy::setAside:
                EXPECT_FALSE(std::filesystem::exists(legacyFile()));
                EXPECT_EQ(setAsideContents("config.json"), std::vector<std::string>{*c.legacy});
                EXPECT_NE(errors.back().find((folder() / "config.json.corrupt-").string()),
                          std::string::npos);
                EXPECT_FALSE(std::filesystem::exists(mainFile()));
                break;
        }
        // A bad file is set aside, named in a record, before any save can replace it.
        if (!c.loaded && c.main) {
            EXPECT_FALSE(std::filesystem::exists(mainFile()));
            EXPECT_EQ(setAsideContents("config.dat"), std::vector<std::string>{*c.main});
            EXPECT_NE(errors.back().find((folder() / "config.dat.corrupt-").string()), std::string::npos);
        } else if (c.main) {
            EXPECT_EQ(testing_support::readFile(mainFile()), *c.main);
            EXPECT_TRUE(setAsideContents("config.dat").empty());
        }
        if (!c.main && c.legacyAfter != Legacy::removed) {
            EXPECT_FALSE(std::filesystem::exists(mainFile()));
        }
    }
}

// What stands at a settings path and is not a regular file, or is far too large, is never read nor
// waited on: the defaults are used and it is set aside, with a record that says why.
TEST_F(AppSettingsTest, WhatIsNotASettingsFileIsSetAsideUnread) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const std::filesystem::path&)> make;
        const char* why;
    };
    const Case cases[] = {
        {"FIFO", "config.dat", [](const auto& path) { testing_support::makeFifo(path); },
         "is a FIFO, not a regular file"},
        {"legacy FIFO", "config.json", [](const auto& path) { testing_support::makeFifo(path); },
         "is a FIFO, not a regular file"},
        {"folder", "config.dat",
         [](const auto& path) { std::filesystem::create_directories(path / "inner"); },
         "is a folder, not a regular file"},
        {"1 GiB", "config.dat", [](const auto& path) { testing_support::makeSparseFile(path, 1ull << 30); },
         "has 1073741824 bytes, more than 16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(sandbox / "data");
        const auto path = folder() / c.file;
        c.make(path);
        LogCapture log;
        auto settings = make();
        testing_support::expectNoBlockOn(path, [&] { settings->loadOrMigrate(); });
        EXPECT_TRUE(settings->isFirstRun());
        EXPECT_EQ(settings->getUid(), utils::getMachineGuid());
        EXPECT_TRUE(log.contains(Severity::error, std::string("Failed to load settings: \"") + path.string() +
                                                      "\" " + c.why + ". Loading default..."));
        EXPECT_TRUE(log.contains(Severity::error, "could not be read, moved to"));
        EXPECT_FALSE(std::filesystem::exists(path));
        std::size_t aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().filename().string().rfind(std::string(c.file) + ".corrupt-", 0) == 0) ++aside;
        EXPECT_EQ(aside, 1u);
    }
}

// A record names the key, the place and the kind of the error; the text met is never written.
TEST_F(AppSettingsTest, ParseErrorsDoNotQuoteTheFile) {
    struct Case {
        const char* file;
        std::string content;
        const char* key;
        const char* quoted;
    };
    const Case cases[] = {
        {"config.json", R"({"IsFirstRun": false, "config": {"apiKey": "S3cr3tK3y)", "apiKey", "S3cr3t"},
        // JSON text in the settings file, as an older version wrote it, read as such.
        {"config.dat", R"({"IsFirstRun": false, "Ratio": 1e999})", "Ratio", "1e999"},
        {"config.json", R"({"IsFirstRun": false, "Ratio": 1e999})", "Ratio", "1e999"},
        // A high-precision number, which this program never writes.
        {"config.dat", std::string("{i\x0aIsFirstRunFi\x05RatioHi\x03" "77S}"), "Ratio", "77S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        std::filesystem::remove_all(sandbox / "data");
        sandbox.write(std::string("data/Orbelin/") + c.file, c.content);
        LogCapture log;
        make()->loadOrMigrate();
        EXPECT_TRUE(log.contains(Severity::error, "Failed to load settings: "));
        EXPECT_TRUE(log.contains(Severity::error, std::string("in \"") + c.key + "\""));
        EXPECT_TRUE(log.contains(Severity::error, " at byte "));
        EXPECT_FALSE(log.contains(c.quoted));
        EXPECT_EQ(setAsideContents(c.file), std::vector<std::string>{c.content});
    }
}

TEST_F(AppSettingsTest, FreshDataFolderIsCreatedPrivate) {
    auto settings = make();
    settings->loadOrMigrate();
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(folder().parent_path()), 0700u);
}

TEST_F(AppSettingsTest, SaveWritesUbjsonReadableByTheUserOnly) {
    auto settings = make();
    settings->loadOrMigrate();
    settings->clearFirstRun();
    settings->setUid("u-2");
    settings->save();
    EXPECT_EQ(storedMain(),
              (json{{"IsFirstRun", false}, {"IsStopped", false}, {"Uid", "u-2"}, {"BgNotif", true}}));
    EXPECT_EQ(modeOf(mainFile()), 0600u);

    // A file that some other program left open to everyone is closed again.
    ::chmod(mainFile().c_str(), 0644);
    settings->save();
    EXPECT_EQ(modeOf(mainFile()), 0600u);
}

TEST_F(AppSettingsTest, BytesThatLookLikeLineEndsSurviveTheRoundTrip) {
    // A 26-character text encodes its length as 0x1A; the text itself holds CR LF and 0x1A.
    const std::string uid = std::string("ab\r\n\x1a") + std::string(21, 'z');
    ASSERT_EQ(uid.size(), 0x1Au);
    {
        auto settings = make();
        settings->loadOrMigrate();
        settings->setUid(uid);
        settings->save();
    }
    auto settings = make();
    settings->loadOrMigrate();
    EXPECT_EQ(settings->getUid(), uid);
}

TEST_F(AppSettingsTest, TwoQuickAsyncSavesEndWithTheLaterValues) {
    {
        auto settings = make();
        settings->loadOrMigrate();
        settings->setUid("first");
        settings->saveAsync();
        settings->setUid("second");
        settings->setBgNotif(false);
        settings->saveAsync();
    }  // destruction waits for the pending save
    const auto stored = storedMain();
    EXPECT_EQ(stored.at("Uid"), "second");
    EXPECT_EQ(stored.at("BgNotif"), false);
}

TEST_F(AppSettingsTest, FailedAsyncSaveIsLogged) {
    auto settings = make();
    settings->loadOrMigrate();
    // The file's folder is gone and a plain file took its place.
    std::filesystem::remove_all(folder());
    sandbox.write("data/Orbelin", "");
    LogCapture log;
    settings->saveAsync();
    settings->saveAsync();  // waits for the first one
    settings.reset();
    EXPECT_TRUE(log.contains(Severity::error, "Failed to save config: "));
}

TEST_F(AppSettingsTest, DisabledSaveWritesNothing) {
    auto settings = make();
    settings->loadOrMigrate();
    settings->disableSave();
    settings->save();
    settings->saveAsync();
    settings.reset();
    EXPECT_FALSE(std::filesystem::exists(mainFile()));
}

TEST_F(AppSettingsTest, SetStoppedStoresAndNotifiesEveryListenerEveryTime) {
    auto settings = make();
    settings->loadOrMigrate();
    std::vector<std::pair<int, bool>> calls;
    settings->addComputationStateListener([&](bool stopped) { calls.emplace_back(1, stopped); });
    settings->addComputationStateListener({});
    settings->addComputationStateListener([&](bool) { throw std::runtime_error("listener failed"); });
    settings->addComputationStateListener([&](bool stopped) { calls.emplace_back(3, stopped); });

    settings->setStopped(true);
    settings->setStopped(true);
    EXPECT_TRUE(settings->isStopped());
    settings->setStopped(false);
    EXPECT_FALSE(settings->isStopped());
    const std::vector<std::pair<int, bool>> expected = {{1, true}, {3, true},  {1, true},
                                                        {3, true}, {1, false}, {3, false}};
    EXPECT_EQ(calls, expected);
}

TEST_F(AppSettingsTest, ResetCallsNoListener) {
    auto settings = make();
    int calls = 0;
    settings->addComputationStateListener([&](bool) { ++calls; });
    settings->loadOrMigrate();
    settings->reset();
    EXPECT_EQ(calls, 0);
}

TEST_F(AppSettingsTest, NullSerializerLoadsDefaults) {
    auto settings = make();
    LogCapture log;
    EXPECT_FALSE(settings->load(nullptr));
    EXPECT_TRUE(
        log.contains(Severity::error, "Failed to load settings: No JSON serializer. Loading default..."));
    EXPECT_TRUE(settings->isFirstRun());
}

TEST_F(AppSettingsTest, ALegacyFileStaysWhenTheNewOneCanNotBeSaved) {
    // The names fit the file system, the new file's temporary name beside it does not: the save
    // fails whatever the user's rights (root included).
    const std::string stem(245, 's');
    const auto legacy = folder() / (stem + ".json");
    const auto main = folder() / (stem + ".dat");
    sandbox.write("data/Orbelin/" + stem + ".json", kStored.dump());

    LogCapture log;
    common::AppSettings settings(utils::pathToWide(main));
    settings.loadOrMigrate();

    EXPECT_TRUE(log.contains(Severity::error, "Failed to save config: "));
    EXPECT_FALSE(log.contains("Failed to remove legacy settings"));
    EXPECT_FALSE(std::filesystem::exists(main));
    ASSERT_TRUE(std::filesystem::exists(legacy));
    EXPECT_EQ(json::parse(testing_support::readFile(legacy)), kStored);
    // The values were read all the same.
    EXPECT_TRUE(settings.isStopped());
    EXPECT_EQ(settings.getUid(), "u-1");
}

TEST_F(AppSettingsTest, LegacyRemovalFailureIsLoggedAndMissingFileIsNoError) {
    LogCapture log;
    common::RemoveLegacySettingsFile(utils::pathToWide(sandbox / "absent.json"));
    EXPECT_EQ(log.count(), 0u);
    sandbox.write("full/inside", "x");
    common::RemoveLegacySettingsFile(utils::pathToWide(sandbox / "full"));
    EXPECT_TRUE(log.contains(Severity::error, "Failed to remove legacy settings ["));
}

}  // namespace
