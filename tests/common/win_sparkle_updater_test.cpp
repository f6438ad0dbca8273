/*
 * Runs common::WinSparkleUpdater against fake updater services: a fetcher that counts feed fetches
 * and serves a fixed appcast, a FakePresenter that records questions and failures, and a registry
 * store and work folder inside the sandbox. SetUp installs all of these and sets the build version
 * to 0.17.0 before any updater exists. TearDown clears them again. The tests wait for background
 * work with waitUntilIdle, then read the counter, the presenter and the settings stored under
 * Software\Orbelin\Update.
 */
#include "common/WinSparkleUpdater.h"

#include "platform/registry/Registry.h"
#include "platform/updater/Control.h"
#include "platform/updater/winsparkle.h"
#include "tests/platform/updater/FakePresenter.h"
#include "tests/support/Sandbox.h"
#include "utils/registry/RegKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace reg = platform::registry;
namespace upd = platform::updater;
using namespace std::chrono_literals;

constexpr char kFeed[] = "https://updates.test/appcast.xml";

// Serves one feed that offers the running version only.
class SameVersionFeed : public upd::IFetcher {
public:
    // The counter is atomic so the test thread can read it while fetches run in the background.
    std::atomic<int> fetches{0};
    upd::FetchResult fetchText(const std::string&, std::size_t, const std::atomic<bool>&) override {
        ++fetches;
        // The single item's version equals the build version set in SetUp, so a check finds
        // nothing newer.
        return {true, 200,
                "<rss><channel><item><enclosure url=\"https://updates.test/p.run\" version=\"0.17.0\"/></item>"
                "</channel></rss>",
                {}};
    }
    upd::FetchResult download(const std::string&, const std::filesystem::path&, std::uint64_t,
                              const std::atomic<bool>&) override {
        // Downloading fails with an error text, and none of these tests should reach it.
        return {false, 0, {}, "not expected"};
    }
};

class WinSparkleUpdaterTest : public testing_support::SandboxTest {
protected:
    void SetUp() override {
        reg::setStoreDirectoryForTesting(sandbox / "registry");
        upd::setFetcher(feed);
        upd::setPresenter(presenter);
        upd::setWorkFolder(sandbox / "updates");
        // The version is set before any updater is built, so every check compares the feed against
        // 0.17.0.
        win_sparkle_set_app_build_version(L"0.17.0");
    }
    void TearDown() override {
        upd::setFetcher(nullptr);
        upd::setPresenter(nullptr);
        upd::setWorkFolder({});
        reg::setStoreDirectoryForTesting({});
    }
    std::wstring stored(const std::wstring& name) {
        utils::registry::RegKey key(reg::HKEY_CURRENT_USER, L"Software\\Orbelin\\Update", name, reg::KEY_READ);
        return key.getStringValue();
    }
    std::shared_ptr<SameVersionFeed> feed = std::make_shared<SameVersionFeed>();
    std::shared_ptr<testing_support::FakePresenter> presenter = std::make_shared<testing_support::FakePresenter>();
};

TEST_F(WinSparkleUpdaterTest, ChecksWithoutShowingAnythingWhenThereIsNoUpdate) {
    {
        common::WinSparkleUpdater updater(kFeed, "", "Software\\Orbelin\\Update");
        updater.checkForUpdates();
        ASSERT_TRUE(upd::waitUntilIdle(10s));
        // Fetches made before this point are not pinned, so the exact count is checked only from
        // this baseline onward.
        EXPECT_GE(feed->fetches, 1);
        const int before = feed->fetches;
        updater.checkForUpdates();
        ASSERT_TRUE(upd::waitUntilIdle(10s));
        EXPECT_EQ(feed->fetches, before + 1);
        // The settings are stored as strings: checking is on, the interval is 3600, and a
        // last-check time is present.
        EXPECT_EQ(stored(L"CheckForUpdates"), L"1");
        EXPECT_EQ(stored(L"UpdateInterval"), L"3600");
        EXPECT_FALSE(stored(L"LastCheckTime").empty());
    }
    // These are checked after destruction so that any late background work is counted too.
    EXPECT_EQ(presenter->questions(), 0u);
    EXPECT_TRUE(presenter->failures.empty());
}

// Offers 0.18.0, which the user chose to skip on an earlier run.
class SkippedVersionFeed : public SameVersionFeed {
  public:
    upd::FetchResult fetchText(const std::string& url, std::size_t max,
                               const std::atomic<bool>& cancel) override {
        // The base is called only to count the fetch, and then 0.18.0 is served instead.
        SameVersionFeed::fetchText(url, max, cancel);
        return {
            true,
            200,
            "<rss><channel><item><enclosure url=\"https://updates.test/p.run\" version=\"0.18.0\"/></item>"
            "</channel></rss>",
            {}};
    }
};

TEST_F(WinSparkleUpdaterTest, ASkippedVersionIsOfferedOnlyWhenTheUserAsks) {
    {
        utils::registry::RegKey key(reg::HKEY_CURRENT_USER, L"Software\\Orbelin\\Update", L"",
                                    reg::KEY_READ | reg::KEY_WRITE);
        // The skip is stored before the updater is built, as an earlier run would have left it.
        ASSERT_TRUE(key.setValue(L"SkipThisVersion", L"0.18.0"));
    }
    auto skipped = std::make_shared<SkippedVersionFeed>();
    upd::setFetcher(skipped);
    {
        // An hourly check every few milliseconds.
        common::WinSparkleUpdater updater(kFeed, "", "Software\\Orbelin\\Update", 20);
        updater.checkForUpdates();  // the check at start
        ASSERT_TRUE(upd::waitUntilIdle(10s));
        const int fetched = skipped->fetches;
        // The loop polls up to 500 times, 10 ms apart, for three more fetches, which only the
        // timed checks can make.
        for (int i = 0; i < 500 && skipped->fetches < fetched + 3; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GE(skipped->fetches, fetched + 3) << "the hourly check did not run";
        // Automatic checks honour the skip, so no question is asked although 0.18.0 is newer.
        EXPECT_EQ(presenter->questions(), 0u);

        win_sparkle_check_update_with_ui_and_install();  // the user asks
        ASSERT_TRUE(upd::waitUntilIdle(10s));
        // A check the user asks for ignores the skip and asks exactly once.
        EXPECT_EQ(presenter->questions(), 1u);
    }
    EXPECT_EQ(stored(L"SkipThisVersion"), L"0.18.0");  // the answer "later" keeps it
}

TEST_F(WinSparkleUpdaterTest, NothingReachesTheLibraryAfterDestruction) {
    { common::WinSparkleUpdater updater(kFeed, "", "Software\\Orbelin\\Update"); }
    const int after = feed->fetches;
    // After destruction this call must not fetch, and waitUntilIdle still returns within a second.
    win_sparkle_check_update_with_ui_and_install();
    EXPECT_TRUE(upd::waitUntilIdle(1s));
    EXPECT_EQ(feed->fetches, after);
}

}  // namespace
