/*
 * Tests of app::Settings that write a settings file as UBJSON into a sandbox, load it through
 * loadOrMigrate and check each key, the saved form, the size limits on saving, setting aside a
 * file with a wrong-typed value, reset, read-only loading and a pending asynchronous save. The
 * fixture's loadFrom writes the stored value and then loads it, while saved runs a synchronous
 * save and parses the file back, so its result is what is actually on disk.
 */
#include "app/core/Settings.h"
#include "common/UniversalBinaryJsonSerializer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"
#include "utils/Paths.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>

namespace {

using nlohmann::json;
using platform::log::Severity;
using testing_support::LogCapture;
using testing_support::SandboxTest;

// Whole seconds since the epoch; two calls bracket the default report time that a load sets when
// none is stored.
std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The four base keys present in every stored file; with IsStopped true, every test can check that
// base keys still load when a product key is refused.
const json kBase = {{"IsFirstRun", true}, {"IsStopped", true}, {"Uid", "u-1"}, {"BgNotif", true}};

// update replaces base keys of the same name, so with({{"IsFirstRun", false}}) gives a file whose
// first run is finished.
json with(json extra) {
    json value = kBase;
    value.update(extra);
    return value;
}

class SettingsTest : public SandboxTest {
  protected:
    std::filesystem::path file() const { return sandbox / "config.dat"; }

    std::unique_ptr<app::Settings> loadFrom(const json& stored) const {
        // Passing false, false writes plain UBJSON with no count or type markers.
        const auto bytes = json::to_ubjson(stored, false, false);
        sandbox.write("config.dat", std::string(bytes.begin(), bytes.end()));
        auto settings = std::make_unique<app::Settings>(utils::pathToWide(file()));
        settings->loadOrMigrate();
        return settings;
    }
    json saved(app::Settings& settings) const {
        settings.save();
        return json::from_ubjson(testing_support::readFile(file()));
    }
};

struct ProductCase {
    const char* name;
    json stored;
    // A refusal also removes config.dat, which is why the case loop checks that the file exists
    // exactly when loaded is true.
    bool loaded;  // else a key kept its default and the file is set aside
    std::string version;
    std::optional<std::int64_t> lastDailyReport;  // none: about now
    bool signupDone;
    json config;
};

TEST_F(SettingsTest, ProductKeys) {
    // The cases show that a fractional time such as 1700000000.9 is truncated to 1700000000, that
    // a value past 64 bits is refused rather than clamped, and that a stored false sign-up flag
    // reads as true once IsFirstRun is false.
    const ProductCase cases[] = {
        {"older file without product keys", kBase, true, "0.0.0", std::nullopt, false, nullptr},
        {"all keys",
         with({{"v", "0.16.2"},
               {"lastDailyReport", 1700000000},
               {"isKestroSignupDone", true},
               {"config", {{"distId", "d"}}}}),
         true,
         "0.16.2",
         1700000000,
         true,
         {{"distId", "d"}}},
        {"report time with a fraction", with({{"lastDailyReport", 1700000000.9}}), true, "0.0.0", 1700000000,
         false, nullptr},
        {"sign-up not done after a completed first run",
         with({{"IsFirstRun", false}, {"isKestroSignupDone", false}}), true, "0.0.0", std::nullopt, true,
         nullptr},
        {"sign-up not done during the first run", with({{"isKestroSignupDone", false}}), true, "0.0.0",
         std::nullopt, false, nullptr},
        {"config a string", with({{"config", "abc"}}), true, "0.0.0", std::nullopt, false, "abc"},
        {"v a number", with({{"v", 5}}), false, "0.0.0", std::nullopt, false, nullptr},
        {"report time a string", with({{"lastDailyReport", "1700000000"}}), false, "0.0.0", std::nullopt,
         false, nullptr},
        {"report time beyond 64 bits", with({{"lastDailyReport", 1e300}}), false, "0.0.0", std::nullopt,
         false, nullptr},
        // Every key beside the refused one keeps its stored value.
        {"v a number beside every other key",
         with({{"v", 5},
               {"lastDailyReport", 1700000000},
               {"isKestroSignupDone", true},
               {"config", {{"distId", "d"}}}}),
         false,
         "0.0.0",
         1700000000,
         true,
         {{"distId", "d"}}},
        {"sign-up flag a string",
         with({{"config", {{"distId", "d"}}}, {"isKestroSignupDone", "yes"}}),
         false,
         "0.0.0",
         std::nullopt,
         false,
         {{"distId", "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto before = now();
        auto settings = loadFrom(c.stored);
        // An error is logged exactly when one key is refused, and the other keys keep their stored
        // values.
        EXPECT_EQ(log.contains(Severity::error, "Failed to load settings: "), !c.loaded);
        // The base keys are read whatever product key is refused.
        EXPECT_TRUE(settings->isStopped());
        EXPECT_EQ(std::filesystem::exists(file()), c.loaded);
        EXPECT_EQ(settings->getVersion(), c.version);
        if (c.lastDailyReport) {
            EXPECT_EQ(settings->getLastDailyReport(), *c.lastDailyReport);
        } else {
            // With no stored report time the value comes from the clock during the load, so it
            // must lie between before and now.
            EXPECT_GE(settings->getLastDailyReport(), before);
            EXPECT_LE(settings->getLastDailyReport(), now());
        }
        EXPECT_EQ(settings->isKestroSignupDone(), c.signupDone);
        EXPECT_EQ(settings->getConfig(), c.config);
    }
}

TEST_F(SettingsTest, SavedForm) {
    auto settings = loadFrom(kBase);
    settings->setVersion("0.17.0");
    settings->setLastDailyReport(1700000123);
    settings->setKestroSignupDone(true);
    settings->setConfig({{"distId", "d"}});
    // The saved file is kBase plus the four product keys, with each value written as set.
    EXPECT_EQ(saved(*settings), with({{"v", "0.17.0"},
                                      {"lastDailyReport", 1700000123},
                                      {"isKestroSignupDone", true},
                                      {"config", {{"distId", "d"}}}}));
    // A configuration that is a string is saved as a string, not wrapped in an object.
    settings->setConfig("abc");
    EXPECT_EQ(saved(*settings).at("config"), "abc");
}

// The program never writes a settings file that it would not read: at the bounds of values and of
// bytes the file is written and read back, one beyond either is refused, and the file stays.
TEST_F(SettingsTest, ASaveBeyondTheReadersBoundsIsRefusedAndTheFileStays) {
    // 16 MiB is 16777216 bytes, the limit named in the refusal text.
    constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
    const auto stored = [](const json& config) {
        return with({{"v", "0.17.0"},
                     {"lastDailyReport", 1700000123},
                     {"isKestroSignupDone", true},
                     {"config", config}});
    };
    // The root, its seven keys and the array are nine values.
    const auto nulls = [](std::size_t values) { return json(values - 9, nullptr); };
    // A cached key of the length that makes the file `size` bytes, UBJSON as the library writes it.
    const auto longKey = [&](std::size_t size) {
        // A 65536-character key already needs a 32-bit length prefix, the same width a key near 16
        // MiB needs, so the overhead measured here stays the same at the target size and the file
        // comes out exactly size bytes.
        constexpr std::size_t kProbe = 1 << 16;
        const std::size_t rest =
            json::to_ubjson(stored({{"apiKey", std::string(kProbe, 'k')}})).size() - kProbe;
        return json{{"apiKey", std::string(size - rest, 'k')}};
    };
    struct Case {
        const char* name;
        json config;
        const char* refusal;  // nothing: written
    };
    const Case cases[] = {
        {"4096 values", nulls(4096), nullptr},
        {"4097 values", nulls(4097), "not written: more than 4096 values"},
        {"16 MiB", longKey(kMaxBytes), nullptr},
        {"16 MiB and a byte", longKey(kMaxBytes + 1), "not written: 16777217 bytes, more than 16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = loadFrom(kBase);
        settings->setVersion("0.17.0");
        settings->setLastDailyReport(1700000123);
        settings->setKestroSignupDone(true);
        settings->setConfig(c.config);
        if (!c.refusal) {
            settings->save();
            // The written file is the same length as the library's default to_ubjson of the same
            // value, so at the limit Settings writes the same form that is measured here.
            EXPECT_EQ(testing_support::readFile(file()).size(), json::to_ubjson(stored(c.config)).size());
            LogCapture log;
            // A fresh instance rereads the file, which proves that a file at the limit also passes
            // the reader's limits.
            app::Settings again(utils::pathToWide(file()));
            again.loadOrMigrate();
            EXPECT_EQ(again.getConfig(), c.config);
            EXPECT_FALSE(log.contains(Severity::error, "Failed to load settings"));
            continue;
        }
        try {
            settings->save();
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        // The file still holds kBase from loadFrom, so the size check runs before anything is
        // written.
        EXPECT_EQ(json::from_ubjson(testing_support::readFile(file())), kBase);
    }
}

TEST_F(SettingsTest, EmptyCachedConfigurationIsLeftOut) {
    // Both an empty object and an empty array read back unchanged but are left out of the saved
    // file.
    for (const json& empty : {json::object(), json::array()}) {
        auto settings = loadFrom(with({{"config", empty}}));
        EXPECT_EQ(settings->getConfig(), empty);
        EXPECT_FALSE(saved(*settings).contains("config"));
    }
}

TEST_F(SettingsTest, ResetTellsTheListenersAndKeepsTheCachedConfiguration) {
    auto settings =
        loadFrom(with({{"v", "0.16.0"}, {"config", {{"distId", "d"}}}, {"isKestroSignupDone", true}}));
    std::vector<bool> told;
    settings->addComputationStateListener([&](bool stopped) { told.push_back(stopped); });
    settings->reset();
    // Reset notifies each listener once with false, since the computation is no longer stopped.
    // The product keys go back to their defaults, but the cached configuration stays.
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_FALSE(settings->isStopped());
    EXPECT_EQ(settings->getVersion(), "0.0.0");
    EXPECT_FALSE(settings->isKestroSignupDone());
    EXPECT_EQ(settings->getConfig(), (json{{"distId", "d"}}));
}

// A file with one value of the wrong type is set aside whole, for a look by hand, and every key
// that reads is kept: the user's pause, the finished first run and the cached configuration reach
// the new file.
TEST_F(SettingsTest, FileWithAWrongTypedValueIsSetAsideAndItsOtherKeysKept) {
    // Here v is the number 17 rather than a string, so only that key is refused; IsFirstRun and
    // config still take their stored values.
    const json stored = with({{"IsFirstRun", false}, {"config", {{"distId", "d"}}}, {"v", 17}});
    const auto bytes = json::to_ubjson(stored, false, false);
    const std::string original(bytes.begin(), bytes.end());
    LogCapture log;
    auto settings = loadFrom(stored);
    EXPECT_FALSE(settings->isFirstRun());
    EXPECT_TRUE(settings->isStopped());
    EXPECT_EQ(settings->getConfig(), (json{{"distId", "d"}}));
    EXPECT_EQ(settings->getVersion(), "0.0.0");
    EXPECT_TRUE(log.contains(Severity::error, "Failed to load settings: v: "));

    std::vector<std::filesystem::path> aside;
    // rfind with position 0 tests for a prefix, so this matches only files named
    // config.dat.corrupt- followed by any suffix.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path()))
        if (entry.path().filename().string().rfind("config.dat.corrupt-", 0) == 0)
            aside.push_back(entry.path());
    // Exactly one copy is set aside, byte for byte as it was stored, and config.dat is gone.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing_support::readFile(aside[0]), original);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_TRUE(log.contains(Severity::error, "moved to " + aside[0].string()));

    // The next save writes a new config.dat from the keys that were kept, and the set-aside copy
    // stays untouched.
    settings->setVersion("0.17.0");
    const json saved = this->saved(*settings);
    EXPECT_EQ(saved.at("v"), "0.17.0");
    EXPECT_EQ(saved.at("IsStopped"), true);
    EXPECT_EQ(saved.at("IsFirstRun"), false);
    EXPECT_EQ(saved.at("config"), (json{{"distId", "d"}}));
    EXPECT_EQ(testing_support::readFile(aside[0]), original);
}

// A second instance only reads the file, which belongs to the running one.
TEST_F(SettingsTest, ReadingAloneLeavesAnUnreadableFileInPlace) {
    sandbox.write("config.dat", "{not settings");
    app::Settings settings(utils::pathToWide(file()));
    // load with its own serializer only reads: on content it cannot parse it returns false and,
    // unlike loadOrMigrate, moves nothing aside.
    EXPECT_FALSE(
        settings.load(std::make_shared<common::UniversalBinaryJsonSerializer>(utils::pathToWide(file()))));
    EXPECT_EQ(testing_support::readFile(file()), "{not settings");
}

TEST_F(SettingsTest, PendingSaveFinishesBeforeDestruction) {
    {
        auto settings = loadFrom(kBase);
        settings->setConfig({{"distId", "last"}});
        // Settings is destroyed at the end of the block while the save may still be pending. The
        // file must still hold the last configuration, so destruction waits for the save.
        settings->saveAsync();
    }
    EXPECT_EQ(json::from_ubjson(testing_support::readFile(file())).at("config").at("distId"), "last");
}

}  // namespace
