/*
 * Runs one full update check against a backend started as its own process, which serves a feed
 * offering the version each test chooses, over HTTPS trusted through the backend's CA file.
 * `start` points the updater's fetcher, presenter, work folder, installer and registry store at
 * the sandbox and registers counting callbacks. It then initializes the library, runs one check
 * with UI and install, and waits until the updater is idle. TearDown undoes each of these
 * settings, so the next test starts from defaults.
 */
#include "platform/updater/Control.h"
#include "platform/updater/winsparkle.h"

#include "platform/registry/Registry.h"
#include "tests/platform/updater/FakePresenter.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

namespace upd = platform::updater;
using namespace std::chrono_literals;

// The library's callbacks are captureless lambdas, so their counts live at namespace scope;
// `start` resets them before each check.
std::atomic<int> errors{0}, found{0}, notFound{0};

// The updater against the stand-in backend's feed.
class BackendAppcast : public testing_support::SandboxTest {
protected:
    void start(const std::string& offeredVersion) {
        backend = std::make_unique<testing_support::BackendProcess>(
            std::vector<std::string>{"--appcast-version", offeredVersion});
        platform::registry::setStoreDirectoryForTesting(sandbox / "registry");
        upd::setFetcher(std::make_shared<upd::CurlFetcher>(backend->caFile()));
        presenter->choice = upd::UpdateChoice::install;
        upd::setPresenter(presenter);
        upd::setWorkFolder(sandbox / "updates");
        upd::setInstaller([this](const std::filesystem::path&) {
            ++installs;
            return true;
        });
        errors = found = notFound = 0;
        win_sparkle_set_error_callback([] { ++errors; });
        win_sparkle_set_did_find_update_callback([] { ++found; });
        win_sparkle_set_did_not_find_update_callback([] { ++notFound; });
        win_sparkle_set_appcast_url((backend->baseUrl() + "/orbelin/windows/appcast.xml").c_str());
        win_sparkle_set_dsa_pub_pem("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n");
        win_sparkle_set_registry_path("Software\\Orbelin\\Update");
        win_sparkle_set_app_build_version(L"0.17.0");
        win_sparkle_init();
        win_sparkle_check_update_with_ui_and_install();
        // Waiting for idle makes the counters and the presenter state final before the test reads
        // them; a check still running after 20 seconds fails the test.
        ASSERT_TRUE(upd::waitUntilIdle(20s));
    }
    void TearDown() override {
        win_sparkle_cleanup();
        upd::setFetcher(nullptr);
        upd::setPresenter(nullptr);
        upd::setInstaller(nullptr);
        upd::setWorkFolder({});
        platform::registry::setStoreDirectoryForTesting({});
    }

    std::unique_ptr<testing_support::BackendProcess> backend;
    std::shared_ptr<testing_support::FakePresenter> presenter = std::make_shared<testing_support::FakePresenter>();
    std::atomic<int> installs{0};
};

TEST_F(BackendAppcast, TheRunningVersionIsNoUpdate) {
    start("0.17.0");
    EXPECT_EQ(notFound, 1);
    EXPECT_EQ(found + errors, 0);
    EXPECT_EQ(presenter->questions(), 0u);
}

TEST_F(BackendAppcast, AnUnsignedNewerPackageIsOfferedButNeverStarted) {
    start("0.18.0");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(presenter->questions(), 1u);
    // The presenter answers install, yet the package never reaches the installer: the check
    // reports one error, and the presenter is told of one failure.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(presenter->failures.size(), 1u);
    EXPECT_EQ(installs, 0);
}

}  // namespace
