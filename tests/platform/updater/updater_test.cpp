/*
 * Drives the win_sparkle_ update API end to end with injected parts. FakeFetcher serves feed and
 * package bodies from a map, FakePresenter answers questions, the installer records package
 * contents, and the clock reads the fixture's `now`. SetUp points the registry store and work
 * folder into the sandbox and sets the feed URL, key, version and callbacks before any
 * `win_sparkle_init`. Each test then publishes a feed, initializes, checks and waits until the
 * updater is idle before reading results. TearDown cleans up and clears every injection.
 */
#include "platform/updater/Control.h"
#include "platform/updater/winsparkle.h"

#include "platform/registry/Registry.h"
#include "tests/platform/updater/FakePresenter.h"
#include "tests/platform/updater/TestKeys.h"
#include "tests/platform/updater/TestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"
#include "utils/registry/RegKey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

namespace upd = platform::updater;
using namespace std::chrono_literals;

constexpr char kFeedUrl[] = "https://updates.test/appcast.xml";
constexpr char kRegistryPath[] = "Software\\Orbelin\\Update";
// The injected clock starts here; the steps in AutomaticChecksKeepTheInterval are offsets from it.
constexpr std::int64_t kStart = 1'800'000'000;

// The callbacks are plain function pointers, so their counts are globals that SetUp resets.
std::atomic<int> errors{0}, found{0}, notFound{0};
void onError() { ++errors; }
void onFound() { ++found; }
void onNotFound() { ++notFound; }

// Builds a one-item RSS feed whose enclosure carries the package URL, version, announced byte
// length and signature.
std::string feedFor(const std::string& packageUrl, const std::string& version, std::size_t length,
                    const std::string& signature) {
    return "<rss version=\"2.0\" xmlns:s=\"urn:u\"><channel><item><title>New</title><enclosure url=\"" + packageUrl +
           "\" s:version=\"" + version + "\" length=\"" + std::to_string(length) + "\" s:dsaSignature=\"" + signature +
           "\"/></item></channel></rss>";
}

// Every request is recorded under the mutex; a URL in `files` answers 200 with its body, and any
// other URL answers 404.
class FakeFetcher : public upd::IFetcher {
public:
    std::mutex mutex;
    std::map<std::string, std::string> files;  // url -> body; a missing url fails
    std::vector<std::string> requests;

    upd::FetchResult fetchText(const std::string& url, std::size_t, const std::atomic<bool>&) override {
        std::lock_guard lock(mutex);
        requests.push_back(url);
        auto it = files.find(url);
        if (it == files.end()) return {false, 404, {}, "not found"};
        return {true, 200, it->second, {}};
    }
    // Goes through `fetchText`, so package URLs are counted too. The size bound is not applied, so
    // size refusals in these tests come from the length the feed announces.
    upd::FetchResult download(const std::string& url, const std::filesystem::path& target, std::uint64_t,
                              const std::atomic<bool>& cancel) override {
        const auto reply = fetchText(url, 0, cancel);
        if (!reply.ok) return reply;
        std::ofstream(target, std::ios::binary) << reply.body;
        return {true, 200, {}, {}};
    }
    // Counts requests for one URL under the same lock that `fetchText` takes.
    std::size_t count(const std::string& url) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), url));
    }
};

using testing_support::FakePresenter;

class Updater : public testing_support::SandboxTest {
protected:
    void SetUp() override {
        platform::registry::setStoreDirectoryForTesting(sandbox / "registry");
        upd::setFetcher(fetcher);
        upd::setPresenter(presenter);
        upd::setInstaller([this](const std::filesystem::path& package) {
            installed.push_back(testing_support::readFile(package));
            return true;
        });
        // Each check reads the time from `now`, so tests set the time by storing to it.
        upd::setClock([this] { return now.load(); });
        upd::setWorkFolder(workFolder());
        errors = found = notFound = 0;
        win_sparkle_set_appcast_url(kFeedUrl);
        win_sparkle_set_dsa_pub_pem(keys.publicPem.c_str());
        win_sparkle_set_registry_path(kRegistryPath);
        win_sparkle_set_app_build_version(L"0.17.0");
        win_sparkle_set_error_callback(&onError);
        win_sparkle_set_did_find_update_callback(&onFound);
        win_sparkle_set_did_not_find_update_callback(&onNotFound);
        // Automatic checks start off with an hourly interval, so `win_sparkle_init` alone fetches
        // nothing unless a test turns them on.
        win_sparkle_set_automatic_check_for_updates(0);
        win_sparkle_set_update_check_interval(3600);
    }
    void TearDown() override {
        win_sparkle_cleanup();
        upd::setFetcher(nullptr);
        upd::setPresenter(nullptr);
        upd::setInstaller(nullptr);
        upd::setClock(nullptr);
        upd::setWorkFolder({});
        platform::registry::setStoreDirectoryForTesting({});
    }

    std::filesystem::path workFolder() const { return sandbox / "updates"; }
    // What the updater keeps in its work folder: the packages below their folders.
    std::vector<std::string> packagesKept() const {
        std::vector<std::string> kept;
        // An error, such as a missing work folder, ends the walk and returns what was read so far
        // instead of throwing.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(workFolder(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) kept.push_back(testing_support::readFile(it->path()));
        return kept;
    }

    // A feed with one item for the version, its package signed (or not) with the test key.
    void publish(const std::string& version, const std::string& content = "package", bool sign = true,
                 const std::string& scheme = "https") {
        // The package URL is built from the scheme and version, and the feed is replaced so only
        // the last published version is offered; the signature is made over a sandbox copy holding
        // the same bytes.
        const std::string url = scheme + "://updates.test/orbelin-" + version + ".run";
        const auto file = sandbox.write("published-" + version, content);
        fetcher->files[url] = content;
        fetcher->files[kFeedUrl] = feedFor(url, version, content.size(), sign ? keys.sign(file) : std::string());
    }
    // Runs one check, by default one that asks and installs on an install answer, then fails the
    // test if the updater is not idle within ten seconds.
    void checkAndWait(void (*check)() = &win_sparkle_check_update_with_ui_and_install) {
        check();
        ASSERT_TRUE(upd::waitUntilIdle(10s));
    }
    // Reads a value the updater stored under its registry path in the sandboxed store.
    std::wstring stored(const std::wstring& name) {
        utils::registry::RegKey key(platform::registry::HKEY_CURRENT_USER, L"Software\\Orbelin\\Update", name,
                                    platform::registry::KEY_READ);
        return key.getStringValue();
    }

    const testing_support::DsaKeys& keys = testing_support::DsaKeys::get();
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::vector<std::string> installed;
    std::atomic<std::int64_t> now{kStart};
};

TEST_F(Updater, AsksOnlyWhenTheFeedHasANewerVersion) {
    struct Case {
        std::string version;
        bool update;
    };
    const Case cases[] = {{"0.18.0", true}, {"0.17.0", false}, {"0.16.2", false}, {"0.17.0.1", true}};
    win_sparkle_init();
    for (const auto& c : cases) {
        publish(c.version);
        presenter->asked.clear();
        found = notFound = 0;
        checkAndWait();
        EXPECT_EQ(found, c.update ? 1 : 0) << c.version;
        EXPECT_EQ(notFound, c.update ? 0 : 1) << c.version;
        EXPECT_EQ(presenter->asked.size(), c.update ? 1u : 0u) << c.version;
    }
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(installed.empty());  // the user answered "later" each time
}

TEST_F(Updater, AMalformedOrMissingFeedIsAnErrorAndNoCheck) {
    win_sparkle_init();
    // An unclosed feed fails to parse and a removed one fails to fetch; each calls the error
    // callback once and neither calls a find callback, so no check time is recorded.
    fetcher->files[kFeedUrl] = "<rss><channel><item>";
    checkAndWait();
    fetcher->files.erase(kFeedUrl);
    checkAndWait();
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(found + notFound, 0);
    EXPECT_TRUE(presenter->asked.empty());
    EXPECT_EQ(win_sparkle_get_last_check_time(), -1);
}

// A feed beyond the tree's bounds (349,374 unclosed levels in 1 MiB) is refused with a record, and
// the next check reads the next feed as usual.
TEST_F(Updater, AFeedBeyondTheBoundsIsRefusedAndTheNextCheckRuns) {
    win_sparkle_init();
    std::string deep = "<rss><channel>";
    while (deep.size() + 3 <= 1048474) deep += "<a>";
    fetcher->files[kFeedUrl] = deep;
    testing_support::LogCapture log;
    checkAndWait();
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(found + notFound, 0);
    EXPECT_TRUE(log.contains(
        platform::log::Severity::warning,
        "Failed to read the update feed: SAXParseException: the feed is nested deeper than 256 levels"));
    EXPECT_EQ(win_sparkle_get_last_check_time(), -1);

    publish("0.18.0");
    checkAndWait();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(presenter->asked.size(), 1u);
}

TEST_F(Updater, RefusesAFeedThatIsNotHttps) {
    // The scheme is checked before any fetch: the feed is available, yet no request reaches the
    // fetcher.
    win_sparkle_set_appcast_url("http://updates.test/appcast.xml");
    fetcher->files["http://updates.test/appcast.xml"] = "<rss><channel/></rss>";
    win_sparkle_init();
    checkAndWait();
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(fetcher->requests.empty());
}

TEST_F(Updater, InstallsAVerifiedPackage) {
    presenter->choice = upd::UpdateChoice::install;
    publish("0.18.0", "genuine package");
    win_sparkle_init();
    checkAndWait();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], "genuine package");
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(presenter->failures.empty());
}

TEST_F(Updater, NeverStartsAPackageThatFailsVerification) {
    presenter->choice = upd::UpdateChoice::install;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* told;
    };
    const std::string packageUrl = "https://updates.test/orbelin-0.18.0.run";
    const char* const notGenuine = "The downloaded update is not genuine and was deleted.";
    const char* const incomplete = "The downloaded update is incomplete.";
    // Each case ends in one error and one message to the presenter. Changed bytes are not genuine,
    // and a missing signature or key cannot be verified. An http package URL is not secure, and
    // fewer bytes than announced are incomplete.
    const Case cases[] = {
        // Same length as the signed package, other bytes.
        {"tampered", [&] { publish("0.18.0"), fetcher->files[packageUrl] = "evil!!!"; }, notGenuine},
        {"unsigned", [&] { publish("0.18.0", "package", false); }, "The update can't be verified."},
        {"plain http", [&] { publish("0.18.0", "package", true, "http"); },
         "The update is not offered over a secure connection."},
        {"no key", [&] { publish("0.18.0"), win_sparkle_set_dsa_pub_pem(""); }, "The update can't be verified."},
        {"short", [&] { publish("0.18.0"), fetcher->files[packageUrl] = "pack"; }, incomplete},
        // Signed as it arrived, but shorter than the feed announced: only its length refuses it.
        {"short but signed",
         [&] {
             publish("0.18.0", "pack");
             fetcher->files[kFeedUrl] = feedFor(packageUrl, "0.18.0", 7, keys.sign(sandbox.write("short", "pack")));
         },
         incomplete},
    };
    for (const auto& c : cases) {
        // Cleanup between cases lets each new key and feed take effect at the next init; the key
        // is restored first because the no-key case clears it.
        win_sparkle_cleanup();
        win_sparkle_set_dsa_pub_pem(keys.publicPem.c_str());
        c.prepare();
        errors = 0;
        presenter->failures.clear();
        win_sparkle_init();
        checkAndWait();
        EXPECT_TRUE(installed.empty()) << c.what;
        EXPECT_EQ(errors, 1) << c.what;
        ASSERT_EQ(presenter->failures.size(), 1u) << c.what;
        EXPECT_EQ(presenter->failures[0], c.told) << c.what;
    }
    // Refused packages are deleted with their folder.
    EXPECT_TRUE(packagesKept().empty());
}

// A started package may still be read by what it started; it goes when the updater starts again.
TEST_F(Updater, AStartedPackageIsRemovedAtTheNextStart) {
    presenter->choice = upd::UpdateChoice::install;
    publish("0.18.0", "genuine package");
    win_sparkle_init();
    checkAndWait();
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(packagesKept(), std::vector<std::string>{"genuine package"});
    // The work folder is created with owner-only read, write and execute permissions.
    EXPECT_EQ(std::filesystem::status(workFolder()).permissions(), std::filesystem::perms::owner_all);
    win_sparkle_cleanup();
    win_sparkle_init();
    EXPECT_TRUE(packagesKept().empty());
    EXPECT_TRUE(std::filesystem::is_directory(workFolder()));
}

TEST_F(Updater, AutomaticChecksKeepTheInterval) {
    publish("0.17.0");
    win_sparkle_set_automatic_check_for_updates(1);
    win_sparkle_set_update_check_interval(60);  // raised to the hourly minimum
    EXPECT_EQ(win_sparkle_get_update_check_interval(), 3600);

    struct Step {
        std::int64_t at;
        bool checks;
    };
    // Each step is a fresh init at a new time. A check runs when none was recorded, or once 3600
    // have passed since the last check (3599 is too early). It also runs when the clock reads
    // earlier than the last check, as in kStart + 3500 after kStart + 3600.
    const Step steps[] = {
        {kStart, true},                 // never checked
        {kStart + 1800, false},         // half an hour later
        {kStart + 3599, false},
        {kStart + 3600, true},          // an hour after the first check
        {kStart + 3600 - 100, true},    // the clock went back
    };
    for (const auto& step : steps) {
        now = step.at;
        const auto before = fetcher->count(kFeedUrl);
        win_sparkle_init();
        ASSERT_TRUE(upd::waitUntilIdle(10s));
        win_sparkle_cleanup();
        // With automatic checks on, init alone starts a check, so a rise of one in feed requests
        // is what shows it ran.
        EXPECT_EQ(fetcher->count(kFeedUrl) - before, step.checks ? 1u : 0u) << step.at;
        if (step.checks) {
            EXPECT_EQ(win_sparkle_get_last_check_time(), step.at);
        }
    }
    // The interval and the on setting are stored under the registry path as strings.
    EXPECT_EQ(stored(L"UpdateInterval"), L"3600");
    EXPECT_EQ(stored(L"CheckForUpdates"), L"1");
}

TEST_F(Updater, NoAutomaticCheckWhenTurnedOff) {
    publish("0.18.0");
    win_sparkle_init();
    ASSERT_TRUE(upd::waitUntilIdle(10s));
    EXPECT_TRUE(fetcher->requests.empty());
    EXPECT_EQ(stored(L"CheckForUpdates"), L"0");
}

TEST_F(Updater, ASkippedVersionIsOfferedOnlyOnRequest) {
    presenter->choice = upd::UpdateChoice::skip;
    publish("0.18.0");
    win_sparkle_init();
    checkAndWait();
    // A skip answer stores the version. A check without UI then reports no update, while a check
    // with UI asks again. A newer version is asked about even without UI.
    EXPECT_EQ(stored(L"SkipThisVersion"), L"0.18.0");
    checkAndWait(&win_sparkle_check_update_without_ui);
    EXPECT_EQ(presenter->asked.size(), 1u);
    EXPECT_EQ(notFound, 1);
    checkAndWait(&win_sparkle_check_update_with_ui);
    EXPECT_EQ(presenter->asked.size(), 2u);
    publish("0.19.0");
    checkAndWait(&win_sparkle_check_update_without_ui);
    EXPECT_EQ(presenter->asked.size(), 3u);
}

// The user asks while an automatic check runs, after it found nothing but the skipped version:
// one more check offers it.
TEST_F(Updater, ARequestDuringAnAutomaticCheckIsAnswered) {
    presenter->choice = upd::UpdateChoice::skip;
    publish("0.18.0");
    win_sparkle_init();
    checkAndWait();
    ASSERT_EQ(presenter->questions(), 1u);
    // The new callback starts a UI check from inside the automatic one, on the first not-found
    // report only. The feed is then fetched a third time and the skipped version is asked about
    // again, with no second not-found.
    win_sparkle_set_did_not_find_update_callback([] {
        ++notFound;
        if (notFound == 1) win_sparkle_check_update_with_ui();
    });
    checkAndWait(&win_sparkle_check_update_without_ui);
    EXPECT_EQ(notFound, 1);
    EXPECT_EQ(presenter->questions(), 2u);
    EXPECT_EQ(fetcher->count(kFeedUrl), 3u);
}

TEST_F(Updater, CleanupEndsAPendingQuestionAndLaterCallsDoNothing) {
    // With block set the question stays open, so cleanup runs while it is pending.
    presenter->block = true;
    presenter->choice = upd::UpdateChoice::install;
    publish("0.18.0");
    win_sparkle_init();
    win_sparkle_check_update_with_ui_and_install();
    {
        std::unique_lock lock(presenter->mutex);
        ASSERT_TRUE(presenter->changed.wait_for(lock, 10s, [&] { return !presenter->asked.empty(); }));
    }
    win_sparkle_cleanup();
    EXPECT_TRUE(presenter->cancelled);
    EXPECT_TRUE(upd::waitUntilIdle(0ms));
    EXPECT_TRUE(installed.empty());  // cancelled, not accepted

    const auto requests = fetcher->count(kFeedUrl);
    // After cleanup and without a new init, a check request does nothing: the feed is not fetched
    // again.
    win_sparkle_check_update_with_ui_and_install();
    EXPECT_TRUE(upd::waitUntilIdle(1s));
    EXPECT_EQ(fetcher->count(kFeedUrl), requests);
}

TEST_F(Updater, FetchesVerifiesAndStartsOverHttps) {
    testing_support::HttpsServer server;
    // The real CurlFetcher and a local HTTPS server replace FakeFetcher here, so the feed and the
    // package travel over TLS trusted through the server's CA file.
    upd::setFetcher(std::make_shared<upd::CurlFetcher>(server.caFile()));
    presenter->choice = upd::UpdateChoice::install;
    const auto package = sandbox.write("package", "real package");
    server.serve("/orbelin.run", "real package");
    // 12 is the length of "real package", so the announced length matches.
    server.serve("/appcast.xml", feedFor(server.url("/orbelin.run"), "0.18.0", 12, keys.sign(package)));
    win_sparkle_set_appcast_url(server.url("/appcast.xml").c_str());
    win_sparkle_init();
    checkAndWait();
    EXPECT_EQ(installed, std::vector<std::string>{"real package"});

    // The server now returns other bytes of the same length at the same URL; the second check
    // downloads them, refuses them on the signature, and installs nothing more.
    server.serve("/orbelin.run", "fake package");
    checkAndWait();
    EXPECT_EQ(server.hits("/orbelin.run"), 2u);
    EXPECT_EQ(installed.size(), 1u);
    EXPECT_EQ(presenter->failures.size(), 1u);
    EXPECT_EQ(errors, 1);
}

TEST_F(Updater, CleanupFromACallbackDoesNotHang) {
    publish("0.18.0");
    // Cleanup is called from inside the check's own callback; the check must then end rather than
    // wait on itself, and it never asks.
    win_sparkle_set_did_find_update_callback([] { win_sparkle_cleanup(); });
    win_sparkle_init();
    checkAndWait();
    EXPECT_TRUE(presenter->asked.empty());  // the check ended with the library
}

TEST_F(Updater, TheDefaultInstallerStartsTheVerifiedPackageOnItsOwn) {
    const auto marker = sandbox / "ran";
    const auto package = sandbox.write("package.run", "#!/bin/sh\necho started > '" + marker.string() + "'\n");
    // `spawnPackage` is called directly, outside any check; it leaves the file with owner-only
    // permissions and starts it, which the marker file written by the script shows.
    ASSERT_TRUE(upd::spawnPackage(package));
    EXPECT_EQ(std::filesystem::status(package).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // The started script runs independently, so the test polls for the marker for up to about five
    // seconds.
    for (int i = 0; i < 500 && testing_support::readFile(marker) != "started\n"; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(testing_support::readFile(marker), "started\n");

    // A file that does not exist cannot be started, and the call returns false.
    EXPECT_FALSE(upd::spawnPackage(sandbox / "missing.run"));
}

}  // namespace
