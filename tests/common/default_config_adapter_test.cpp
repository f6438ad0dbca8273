/*
 * Tests the framework's default configuration layer: fixed product values, the data, log and
 * module paths it derives, loopback port substitution in build settings, sibling paths next to the
 * module, and the crash dump folder with its private fallback. Adapter stubs the methods the upper
 * layers would supply, so DefaultConfigAdapter can be built on its own. The crash dump tests
 * resolve a folder once through a lambda and fall back to a per-process, per-user private
 * temporary folder when the given one is a file or cannot be created.
 */
#include "common/CrashDumpFolder.h"
#include "common/DefaultConfigAdapter.h"
#include "common/PrivateDirectories.h"
#include "common/config/DefaultConfig.h"
#include "tests/support/Sandbox.h"
#include "utils/Paths.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <orbelin/BuildSettings.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::modeOf;
using testing_support::SandboxTest;

// The framework layer alone; the upper layers answer these.
template <typename Config>
class Adapter : public common::DefaultConfigAdapter<Config> {
  public:
    void applyDistributionMatch(const common::DistributionMatchResult&) override {}
    nlohmann::json serialize() const override { return nullptr; }
    void deserialize(const nlohmann::json&) override {}
    void loadPartners() override {}
};

// Overrides only the product name, to show that names outside ASCII reach the wide-string getter
// and the folder name.
struct AccentedConfig : config::DefaultConfig {
    static std::string getProductName() { return "Örbelin Süß"; }
};

TEST(DefaultConfigAdapter, FrameworkValues) {
    Adapter<config::DefaultConfig> provider;
    EXPECT_EQ(provider.getEnvironment(), "prod");
    EXPECT_EQ(provider.getVersion(), "0.17.0");
    EXPECT_EQ(provider.getVersionW(), L"0.17.0");
    EXPECT_EQ(provider.getProductName(), "Orbelin");
    EXPECT_EQ(provider.getProductNameW(), L"Orbelin");
    EXPECT_EQ(provider.getProductId(), "orbelin");
    EXPECT_EQ(provider.getSupportUrl(), provider.getFeedbackUrl());
    EXPECT_EQ(provider.getPrimaryColor(), "#5d45dc");
    EXPECT_EQ(provider.getSecondaryColor(), "#d1d3d9");
    EXPECT_EQ(provider.getUpdateRegistryKey(), "Software\\Orbelin\\Update");
    EXPECT_EQ(provider.getCrashReportSourceName(), "Orbelin");
    EXPECT_EQ(provider.getDistId(), "default");
    EXPECT_TRUE(provider.isCrashReportConsentGiven());
    EXPECT_EQ(provider.getProductGuid().size(), 36u);
    // The base URL starts with https and has no trailing slash, so paths such as /telemetry can be
    // appended directly.
    EXPECT_EQ(provider.getBaseUrl().rfind("https://", 0), 0u);
    EXPECT_NE(provider.getBaseUrl().back(), '/');
    EXPECT_EQ(provider.getApiKey().size(), 40u);
    EXPECT_EQ(config::DefaultConfig::getTelemetryUrl(),
              provider.getBaseUrl() + "/telemetry?source=app&env=prod");
}

TEST(DefaultConfigAdapter, FilesLieInTheDataFolderNamedAfterTheProduct) {
    Adapter<config::DefaultConfig> provider;
    const auto data = utils::fromWide(provider.getDataPath());
    EXPECT_EQ(data, utils::GetAppDataPath() / "Orbelin");
    // The settings file sits in the data folder, while the log is placed in the user's state
    // folder.
    EXPECT_EQ(utils::fromWide(provider.getSettingsPath()), data / "config.dat");
    // The log is state, not data: the user's state folder holds it.
    EXPECT_EQ(utils::fromWide(provider.getLogPath()),
              std::filesystem::path(g_get_user_state_dir()) / "orbelin" / "log.txt");
    EXPECT_EQ(utils::fromWide(provider.getModulePath()), utils::GetModulePath());
    EXPECT_EQ(utils::fromWide(provider.getCrashHandlerPath()),
              utils::GetModulePath().parent_path() / "crashpad_handler");
}

// A local run's build takes the stand-in backend's port from its environment; other builds name
// no variable, so their addresses are the built-in ones.
TEST(BuildSettings, ALocalRunReplacesTheLoopbackPortOnly) {
    using orbelin::build::withLoopbackPort;
    EXPECT_EQ(withLoopbackPort("https://127.0.0.1:8443", "9001"), "https://127.0.0.1:9001");
    EXPECT_EQ(withLoopbackPort("https://127.0.0.1:8443/telemetry?source=app", "9001"),
              "https://127.0.0.1:9001/telemetry?source=app");
    EXPECT_EQ(withLoopbackPort("https://0123abcd@127.0.0.1:8443/1", "65535"),
              "https://0123abcd@127.0.0.1:65535/1");
    // Empty, non-numeric, negative, six-digit and spaced values leave the address unchanged.
    for (const char* port : {"", "80a", "123456", "-1", "1 2"})
        EXPECT_EQ(withLoopbackPort("https://127.0.0.1:8443", port), "https://127.0.0.1:8443") << port;
    EXPECT_EQ(withLoopbackPort("https://api.orbelin.app", "9001"), "https://api.orbelin.app");
    // An address with a colon but no port is left as it is.
    EXPECT_EQ(withLoopbackPort("https://127.0.0.1:/x", "9001"), "https://127.0.0.1:/x");
    // This build names no environment variable, so address() returns its input unchanged.
    EXPECT_STREQ(orbelin::build::kLocalPortVariable, "");
    EXPECT_EQ(orbelin::build::address("https://127.0.0.1:8443"), "https://127.0.0.1:8443");
}

TEST(DefaultConfigAdapter, NonAsciiProductNameNamesTheDataFolder) {
    Adapter<AccentedConfig> provider;
    EXPECT_EQ(provider.getProductNameW(), L"\u00D6rbelin S\u00FC\u00DF");
    // The folder name is the product name in UTF-8.
    EXPECT_EQ(utils::fromWide(provider.getDataPath()).filename().string(), "Örbelin Süß");
}

TEST(SiblingPath, TakesTheFolderOfTheModule) {
    struct Case {
        std::wstring module;
        std::wstring expected;
    };
    // The last component is dropped and the name added with '/': a doubled slash collapses, a
    // backslash path gets a forward slash, a root path gives a root sibling, and a bare name gives
    // a bare sibling.
    const Case cases[] = {
        {L"/opt/orbelin/bin/orbelin", L"/opt/orbelin/bin/crashpad_handler"},
        {L"/opt/orbelin//orbelin", L"/opt/orbelin/crashpad_handler"},
        {L"C:\\Apps\\Orbelin\\app.exe", L"C:\\Apps\\Orbelin/crashpad_handler"},
        {L"/orbelin", L"/crashpad_handler"},
        {L"orbelin", L"crashpad_handler"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(common::siblingPath(c.module, L"crashpad_handler"), c.expected)
            << utils::fromWide(c.module);
}

class CrashDumpFolderTest : public SandboxTest {
  protected:
    // The lambda supplies the initial path; only the first get uses it, and later calls return the
    // path fixed then.
    std::filesystem::path get(common::CrashDumpFolder& folder, const std::filesystem::path& initial) {
        return folder.get([&] { return initial; });
    }
    // Per process, so tests running side by side never share or remove each other's folder.
    const std::string fallbackName = "orbelin-test-crashdumps-" + std::to_string(::getpid());

    // privateTempFolder adds the effective user id to the name, so the folder to remove is
    // temp/<name>-<euid>.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() / (fallbackName + "-" + std::to_string(::geteuid())), ec);
    }
    std::filesystem::path fallback() const { return common::privateTempFolder(fallbackName); }
};

// Both the crash folder and the product folder above it are created with mode 0700.
TEST_F(CrashDumpFolderTest, MissingFolderIsCreatedPrivateWithItsParents) {
    common::CrashDumpFolder folder(fallbackName);
    const auto expected = sandbox / "data" / "Orbelin" / "crashdumps";
    EXPECT_EQ(get(folder, expected), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_EQ(modeOf(expected), 0700u);
    EXPECT_EQ(modeOf(expected.parent_path()), 0700u);
    // Fixed at the first call.
    EXPECT_EQ(get(folder, sandbox / "other"), expected);
}

// A plain file at the path leads to the private temporary folder, and the choice stays even after
// the file is removed.
TEST_F(CrashDumpFolderTest, PlainFileIsNotTakenAsTheFolder) {
    sandbox.write("crashdumps", "not a folder");
    common::CrashDumpFolder folder(fallbackName);
    const auto replaced = get(folder, sandbox / "crashdumps");
    EXPECT_EQ(replaced, fallback());
    EXPECT_TRUE(std::filesystem::is_directory(replaced));
    EXPECT_EQ(modeOf(replaced), 0700u);
    // The replacement lasts.
    std::filesystem::remove(sandbox / "crashdumps");
    EXPECT_EQ(get(folder, sandbox / "crashdumps"), replaced);
}

TEST_F(CrashDumpFolderTest, FolderThatCantBeCreatedFallsBackToTheTemporaryFolder) {
    // A file where the data folder should be: nothing can be created below it.
    sandbox.write("data", "");
    common::CrashDumpFolder folder(fallbackName);
    EXPECT_EQ(get(folder, sandbox / "data" / "crashdumps"), fallback());
}

TEST_F(CrashDumpFolderTest, ExistingFolderIsKept) {
    std::filesystem::create_directories(sandbox / "crashdumps");
    common::CrashDumpFolder folder(fallbackName);
    EXPECT_EQ(get(folder, sandbox / "crashdumps"), sandbox / "crashdumps");
}

// A directory symlink planted at the temporary name is refused, and the shared temp directory
// itself is returned rather than the link.
TEST_F(CrashDumpFolderTest, SharedTemporaryNameOfAnotherKindIsRefused) {
    const auto base = std::filesystem::temp_directory_path();
    const std::string name = "orbelin-test-planted-" + std::to_string(::getpid());
    const auto planted = base / (name + "-" + std::to_string(::geteuid()));
    std::filesystem::create_directory_symlink(sandbox.path(), planted);
    EXPECT_EQ(common::privateTempFolder(name), base);
    std::filesystem::remove(planted);
}

TEST_F(CrashDumpFolderTest, PrivateDirectoriesRefuseAFileInThePath) {
    sandbox.write("file", "");
    std::error_code ec;
    // A file in the path or at the path fails, with the error code set in the first case; an
    // existing private tree succeeds again, so the call can be repeated.
    EXPECT_FALSE(common::createPrivateDirectories(sandbox / "file" / "below", ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(common::createPrivateDirectories(sandbox / "file", ec));
    EXPECT_TRUE(common::createPrivateDirectories(sandbox / "a" / "b", ec)) << ec.message();
    EXPECT_TRUE(common::createPrivateDirectories(sandbox / "a" / "b", ec)) << ec.message();
}

}  // namespace
