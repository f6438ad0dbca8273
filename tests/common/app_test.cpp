/*
 * Tests the application base through TestApp, which swaps the configuration provider, updater and
 * analytics tracker for fakes and returns no settings or node, so that command-line parsing, the
 * single-instance lock, initialisation and the user-agent lookup run without real services. The
 * command-line tests compare the parsed argument struct and the log records with a table of cases.
 * The lock tests point XDG_RUNTIME_DIR at a sandbox folder and fork children to act as second
 * processes, each reporting through its exit code whether it got the lock. The initialisation test
 * reads what the fakes recorded: the count of update checks and the analytics hits.
 */
#include "common/App.h"
#include "platform/env/Environment.h"

#include "analytics/AnalyticsTracker.h"
#include "common/AppAnalyticsTracker.h"
#include "common/AppSettings.h"
#include "common/IConfigurationProvider.h"
#include "common/IStartupHandler.h"
#include "common/InstanceLock.h"
#include "common/SystemUserAgent.h"
#include "common/Updater.h"
#include "tests/common/RecordingTracker.h"
#include "tests/common/StartupSandbox.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace common {

// For the failure messages of the command-line table.
std::ostream& operator<<(std::ostream& out, const App::CommandLineArgs& args) {
    // Prints every field, extra parameters included, so that a failed EXPECT_EQ on CommandLineArgs
    // shows which value differs. Extra entries come out in the order their container iterates
    // them.
    out << "{autorun " << args.autorun << ", update " << args.update << ", session '"
        << args.installerSessionId << "', date '" << args.downloadDate << "', dist '" << args.distId
        << "', extra {";
    for (const auto& [key, value] : args.extra) out << key << "='" << value << "' ";
    return out << "}}";
}

}  // namespace common

namespace {

using common::App;
using platform::log::Severity;
using testing_support::LogCapture;

// The values the application base reads; everything else is neutral.
class FakeProvider : public common::IConfigurationProvider {
  public:
    // The lock file's name is made from this GUID, as the lock-file test shows, so changing it
    // before lock() gives a separate lock.
    std::wstring guid = L"{0A1B2C3D-0000-4000-8000-00000000C0DE}";
    // The start-at-login entry launches this path, checked against its Exec line after
    // initialize().
    std::wstring modulePath = L"/opt/orbelin/orbelin";

    std::string getEnvironment() const override { return "test"; }
    std::string getVersion() const override { return "1.2.3"; }
    std::wstring getVersionW() const override { return L"1.2.3"; }
    // The product name and version here are the "an" and "av" values expected in the screenview
    // hit after initialize().
    std::string getProductName() const override { return "Orbelin"; }
    std::wstring getProductNameW() const override { return L"Orbelin"; }
    std::string getWebsiteUrl() const override { return {}; }
    std::wstring getProductGuid() const override { return guid; }
    std::string getProductId() const override { return "orbelin"; }
    std::string getFeedbackUrl() const override { return {}; }
    std::string getSupportUrl() const override { return {}; }
    std::wstring getModulePath() const override { return modulePath; }
    std::wstring getDataPath() const override { return {}; }
    std::wstring getSettingsPath() const override { return {}; }
    std::wstring getLogPath() const override { return {}; }
    std::string getBaseUrl() const override { return {}; }
    std::string getApiKey() const override { return {}; }
    std::string getPrimaryColor() const override { return {}; }
    std::string getSecondaryColor() const override { return {}; }
    std::string getSdkKey() const override { return {}; }
    std::string getTrackingId() const override { return "UA-1-1"; }
    std::string getAppcastUrl() const override { return {}; }
    std::string getUpdatePublicKey() const override { return {}; }
    std::string getUpdateRegistryKey() const override { return {}; }
    bool isCrashReportConsentGiven() const override { return false; }
    std::wstring getCrashDumpPath() const override { return {}; }
    std::wstring getCrashHandlerPath() const override { return {}; }
    std::string getCrashReportDsn() const override { return {}; }
    std::string getCrashReportSourceName() const override { return "test"; }
    void applyDistributionMatch(const common::DistributionMatchResult&) override {}
    nlohmann::json serialize() const override { return {}; }
    void deserialize(const nlohmann::json&) override {}
    std::string getDistId() const override { return {}; }
    void loadPartners() override {}
};

// Counts checkForUpdates() calls into an int it refers to and does not own, so that int must
// outlive every call made through the updater.
class RecordingUpdater : public common::Updater {
  public:
    explicit RecordingUpdater(int& checks) : checks(checks) {}
    void checkForUpdates() override { ++checks; }

  private:
    int& checks;
};

// run() does nothing and the factory methods return recorders that write into this object's
// updateChecks and hits, so tests read what App did from these public members.
class TestApp : public App {
  public:
    using App::App;
    int run() override { return 0; }
    std::shared_ptr<common::AppSettings> getSettings() override { return nullptr; }
    std::shared_ptr<common::IConfigurationProvider> getConfigurationProvider() override { return provider; }
    std::shared_ptr<common::TolvaneNode> getNode() override { return nullptr; }

    std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
    int updateChecks = 0;
    // One entry for each set of analytics parameters the recording tracker receives, in order.
    std::vector<analytics::Parameters> hits;

  protected:
    std::unique_ptr<common::Updater> createUpdater() override {
        return std::make_unique<RecordingUpdater>(updateChecks);
    }
    std::unique_ptr<analytics::AnalyticsTracker> createAnalyticsTracker() override {
        return std::make_unique<common_test::RecordingTracker>(hits);
    }
};

// ---- command line ----

struct CommandLineCase {
    const char* name;
    std::wstring commandLine;
    App::CommandLineArgs expected;
    // Whether any error record is expected while the command line is parsed.
    bool errorLogged;
};

// Builds the expected struct in its field order: autorun, update, installer session, download
// date, distribution ID, then extra parameters.
App::CommandLineArgs args(bool autorun, bool update, std::string session, std::string date, std::string dist,
                          App::ExtraParameters extra = {}) {
    return {autorun, update, std::move(session), std::move(date), std::move(dist), std::move(extra)};
}

TEST(AppCommandLine, ParsesEachOptionAndIgnoresWhatItDoesNotKnow) {
    const std::vector<CommandLineCase> cases = {
        {"empty", L"", args(false, false, "", "", ""), false},
        {"autorun only", L"--autorun", args(true, false, "", "", ""), false},
        {"update", L"--update", args(false, true, "", "", ""), false},
        {"values as two arguments", L"--installerSessionId abc --downloadDate 2026-12-01 --distId d-1",
         args(false, false, "abc", "2026-12-01", "d-1"), false},
        {"values joined by =", L"--installerSessionId=abc --downloadDate=2026-12-01 --distId=d-1",
         args(false, false, "abc", "2026-12-01", "d-1"), false},
        {"extra parameters under their bare names", L"--cid 1 --sid=2 --pid 3 --oid 4 --uid 5 --pbid 6",
         args(false, false, "", "", "",
              {{"cid", "1"}, {"sid", "2"}, {"pid", "3"}, {"oid", "4"}, {"uid", "5"}, {"pbid", "6"}}),
         false},
        {"quoted value with blanks and quotes", L"--distId \"a b 'c'\" --cid 'x \"y\"'",
         args(false, false, "", "", "a b 'c'", {{"cid", "x \"y\""}}), false},
        {"non-ASCII value", L"--distId \u00e9t\u00e9", args(false, false, "", "", "\xC3\xA9t\xC3\xA9"),
         false},
        {"unknown option beside known ones", L"--autorun --bogus 1 --distId d",
         args(true, false, "", "", "d"), true},
        {"missing value", L"--distId", args(false, false, "", "", ""), true},
        {"help request", L"--help", args(false, false, "", "", ""), true},
    };
    // In the non-ASCII case the wide "été" must come out as UTF-8, where each é is the two bytes
    // C3 A9. An unknown option or a missing value logs an error, yet the known options beside it
    // are still parsed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        TestApp app(c.commandLine);
        EXPECT_EQ(app.getCommandLineArgs(), c.expected);
        EXPECT_EQ(app.isAutorun(), c.expected.autorun);
        // An empty substring matches any message, so this is true exactly when at least one error
        // record was written.
        EXPECT_EQ(log.contains(Severity::error, ""), c.errorLogged);
        // Every record, not only the errors, must come from parseCommandArguments, so building a
        // TestApp logs nothing else.
        for (const auto& entry : log.entries())
            EXPECT_EQ(entry.function, "common::App::parseCommandArguments");
    }
}

// What the command line asks before anything starts: --help prints the options and ends the
// program; an error is one line for the user, and the program goes on without that argument.
TEST(AppCommandLine, CheckTellsHelpFromErrorsBeforeAnythingStarts) {
    const struct {
        const char* name;
        const wchar_t* commandLine;
        bool help;
        const char* error;  // a part of the error's line; empty for none
    } cases[] = {
        {"nothing", L"", false, ""},
        {"known options", L"--autorun --distId d --cid 1", false, ""},
        {"--help", L"--help", true, ""},
        {"-h among others", L"--autorun -h", true, ""},
        {"unknown option", L"--autorun --bogus", false, "--bogus"},
        {"missing value", L"--distId", false, "--distId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // checkCommandLine is static and needs no App, so help and errors can be told apart before
        // any service is created.
        const App::CommandLineCheck check = App::checkCommandLine(c.commandLine);
        EXPECT_EQ(check.help, c.help);
        EXPECT_EQ(log.count(), 0u);  // the application's own parse logs, once
        if (c.help) {
            for (const char* option :
                 {"--autorun", "--update", "--installerSessionId", "--downloadDate", "--distId", "--cid",
                  "--sid", "--pid", "--oid", "--uid", "--pbid", "Start app without popping-up main window",
                  "Application distribution ID"})
                EXPECT_NE(check.helpText.find(option), std::string::npos) << option;
            EXPECT_NE(check.helpText.find("orbelin"), std::string::npos);
        }
        // An empty expected string means no error; otherwise the error must name the offending
        // option and fit on one line.
        if (*c.error) {
            EXPECT_NE(check.error.find(c.error), std::string::npos) << check.error;
            EXPECT_EQ(check.error.find('\n'), std::string::npos) << check.error;
        } else {
            EXPECT_EQ(check.error, "");
        }
    }
}

// ---- single-instance lock ----

class AppLockTest : public testing_support::StartupSandbox {
  protected:
    // Keeps the previous XDG_RUNTIME_DIR, if there was one, and points it at sandbox/run, where
    // the lock file is then expected. TearDown restores the old value or unsets the variable.
    void SetUp() override {
        StartupSandbox::SetUp();
        if (const char* old = ::getenv("XDG_RUNTIME_DIR")) oldRuntime = old;
        platform::env::set({{"XDG_RUNTIME_DIR", (sandbox / "run").c_str()}});
    }
    void TearDown() override {
        if (oldRuntime)
            platform::env::set({{"XDG_RUNTIME_DIR", oldRuntime->c_str()}});
        else
            platform::env::unset("XDG_RUNTIME_DIR");
        StartupSandbox::TearDown();
    }

    // Runs lock() of a fresh application in a child process; its exit code is 1 when it held the lock.
    int lockInChild() {
        // The child uses _exit so that it skips the parent's exit handlers and test teardown. Its
        // lock goes away with the process.
        const pid_t child = ::fork();
        if (child == 0) {
            TestApp app(L"");
            ::_exit(app.lock() ? 1 : 0);
        }
        return waitFor(child);
    }
    // Polls up to 500 times at 10 ms, about five seconds in all, then kills the child and returns
    // -1. It also returns -1 for a child ended by a signal, which the killed-holder case relies
    // on.
    static int waitFor(pid_t child) {
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }

    std::optional<std::string> oldRuntime;
};

TEST_F(AppLockTest, ASecondProcessIsRefusedWhileTheFirstHoldsTheLock) {
    TestApp first(L"");
    ASSERT_TRUE(first.lock());
    EXPECT_TRUE(first.ownsInstanceLock());
    // Exit code 0: the child was refused while this process holds the lock, and the first instance
    // still owns it afterwards.
    EXPECT_EQ(lockInChild(), 0);
    EXPECT_TRUE(first.ownsInstanceLock());
}

TEST_F(AppLockTest, ASecondCallKeepsTheLockItHolds) {
    TestApp first(L"");
    ASSERT_TRUE(first.lock());
    EXPECT_TRUE(first.lock());
    EXPECT_TRUE(first.ownsInstanceLock());
    EXPECT_EQ(lockInChild(), 0);
}

TEST_F(AppLockTest, TheRefusedInstanceWarnsAndKnowsItDoesNotOwnTheLock) {
    TestApp first(L"");
    ASSERT_TRUE(first.lock());
    LogCapture log;
    TestApp second(L"");
    EXPECT_FALSE(second.lock());
    EXPECT_FALSE(second.ownsInstanceLock());
    EXPECT_TRUE(log.contains(Severity::warning, "App has already been running"));
}

TEST_F(AppLockTest, ACallAfterARefusalTakesTheFreedLockAndOwnsIt) {
    auto first = std::make_unique<TestApp>(L"");
    ASSERT_TRUE(first->lock());
    TestApp second(L"");
    EXPECT_FALSE(second.lock());
    EXPECT_FALSE(second.ownsInstanceLock());
    // Destroying the first instance frees the lock, so the second, refused earlier, can take it on
    // its next call.
    first.reset();
    EXPECT_TRUE(second.lock());
    // Owning it, this instance saves the settings at shutdown.
    EXPECT_TRUE(second.ownsInstanceLock());
    EXPECT_EQ(lockInChild(), 0);
}

TEST_F(AppLockTest, TheLockIsFreeOnceItsHolderEndsOrIsKilled) {
    {
        TestApp first(L"");
        ASSERT_TRUE(first.lock());
    }
    // The scope above ended, so the destructor freed the lock and a child gets it.
    EXPECT_EQ(lockInChild(), 1);

    // A holder that dies without clean-up.
    int ready[2];
    // The holder writes 'y' or 'n' through this pipe once it has tried to lock, then pause() keeps
    // it alive. Reading that byte makes the parent wait until the lock is really held.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        TestApp app(L"");
        const char held = app.lock() ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');
    EXPECT_EQ(lockInChild(), 0);
    ::kill(holder, SIGKILL);
    // -1 because the holder ended by SIGKILL. The next child still gets the lock, so the lock is
    // released by the process ending even without any clean-up.
    EXPECT_EQ(waitFor(holder), -1);
    EXPECT_EQ(lockInChild(), 1);
}

TEST_F(AppLockTest, ProductsWithOtherGuidsDoNotShareALock) {
    TestApp first(L"");
    ASSERT_TRUE(first.lock());
    TestApp other(L"");
    // Set before lock(), so this instance uses a lock file of its own and succeeds although the
    // first one holds its lock.
    other.provider->guid = L"{11111111-0000-4000-8000-000000000000}";
    EXPECT_TRUE(other.lock());
}

TEST(InstanceLock, FileNameCannotLeaveItsFolder) {
    // Characters that could leave the folder become underscores while braces and dashes stay.
    // "../../etc/x" has six characters before "etc" and a slash before "x", giving
    // "______etc_x.lock".
    EXPECT_EQ(common::InstanceLock::fileName(L"{0A1B-2C}"), "{0A1B-2C}.lock");
    EXPECT_EQ(common::InstanceLock::fileName(L"../../etc/x"), "______etc_x.lock");
}

TEST_F(AppLockTest, TheLockFileIsTheUsersOnly) {
    TestApp app(L"");
    ASSERT_TRUE(app.lock());
    const auto file = sandbox / "run" / common::InstanceLock::fileName(app.provider->guid);
    ASSERT_TRUE(std::filesystem::exists(file));
    // Masks with perms::all, so only the owner's read and write bits may be set.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// ---- initialisation ----

TEST_F(AppLockTest, InitializeMakesTheServicesAndTracksTheVersionScreen) {
    // With --autorun, initialize() must make one update check and send exactly one hit: a
    // screenview of the "Version" screen. The start-at-login handler it creates is disabled at
    // first.
    TestApp app(L"--autorun");
    EXPECT_TRUE(app.initialize());
    EXPECT_EQ(app.updateChecks, 1);
    ASSERT_TRUE(app.getStartupHandler());
    EXPECT_FALSE(app.getStartupHandler()->isEnabled());
    ASSERT_TRUE(app.getAnalyticsTracker());
    ASSERT_EQ(app.hits.size(), 1u);
    EXPECT_EQ(app.hits[0], (analytics::Parameters{
                               {"t", "screenview"}, {"an", "Orbelin"}, {"av", "1.2.3"}, {"cd", "Version"}}));

    // The start-at-login handler launches this program hidden.
    EXPECT_TRUE(app.getStartupHandler()->setEnabled(true));
    // Enabling writes Orbelin.desktop into the autostart folder, and its Exec line is the module
    // path followed by --autorun.
    EXPECT_NE(testing_support::readFile(autostartFolder() / "Orbelin.desktop")
                  .find("Exec=/opt/orbelin/orbelin --autorun"),
              std::string::npos);
}

TEST(SystemUserAgent, IsTheBrowserComponentsOwnOnceADisplayIsOpen) {
    // GTK is initialised only when no default display exists yet. Without one, the user agent must
    // be an empty string and the test is skipped.
    if (!gdk_display_get_default() && !gtk_init_check(nullptr, nullptr)) {
        EXPECT_EQ(common::obtainSystemUserAgent(), "");
        GTEST_SKIP() << "no display";
    }
    const std::string agent = common::obtainSystemUserAgent();
    // With a display, the agent is the browser component's own string, which contains
    // "AppleWebKit".
    EXPECT_NE(agent.find("AppleWebKit"), std::string::npos) << agent;
}

}  // namespace
