/*
 * Checks the path helpers: finding the program or a shared library from an address, converting
 * wide text to and from filesystem paths, choosing the data folder, creating the user data folder,
 * and moving entries left in an earlier data folder. The data-folder tests share a fixture that
 * builds a program folder and a roaming folder in a sandbox and counts how often the roaming
 * callback is consulted. Checks that depend on file permissions run in a forked child that gives
 * up root first, and the child reports its outcome as an exit status. Log records are captured so
 * tests can match severity, text and the reporting function.
 */
#include "utils/Paths.h"
#include "platform/env/Environment.h"

#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::log::Severity;
using testing_support::LogCapture;
namespace fs = std::filesystem;

TEST(ModulePath, IsTheProgramFile) {
    const auto path = utils::GetModulePath();
    // /proc/self/exe is the kernel's link to the running executable, so the returned path must
    // match it exactly rather than merely name the same file.
    EXPECT_EQ(fs::read_symlink("/proc/self/exe"), path);
    EXPECT_EQ("utils_tests", path.filename());
    // With no argument the folder is expected to be the parent of the program path.
    EXPECT_EQ(path.parent_path(), utils::getModuleDir());
    // An address inside the program names the program too.
    static int marker = 0;
    EXPECT_EQ(path, utils::GetModulePath(&marker));
}

TEST(ModulePath, AddressInALibraryNamesTheLibrary) {
    // g_strdup lives in the GLib shared library, so its address must resolve to that library and
    // not to the program. Only the base name is searched for, because the file name can carry
    // extra suffixes.
    const auto path = utils::GetModulePath(reinterpret_cast<const void*>(&g_strdup));
    EXPECT_NE(std::string::npos, path.filename().string().find("libglib-2.0.so")) << path;
}

TEST(ModulePath, UnknownAddressIsEmptyWithAnErrorRecord) {
    LogCapture log;
    // Address 16 lies in no loaded module, so the lookup gives an empty path and logs code 126
    // with its message.
    EXPECT_TRUE(utils::GetModulePath(reinterpret_cast<const void*>(16)).empty());
    EXPECT_TRUE(log.contains(Severity::error,
                             "Unable to get module path, code: 126, message: The specified module could not be found."));
    // The folder lookup fails the same way, because the parent of an empty path is empty.
    EXPECT_TRUE(utils::getModuleDir(reinterpret_cast<const void*>(16)).empty());
}

TEST(WideConversion, PathsRoundTripNonAscii) {
    // One character lies outside the basic plane, so the conversion must handle a character that
    // needs four UTF-8 bytes.
    const std::wstring wide = L"/tmp/\u00e9t\u00e9/\U0001F600";
    const fs::path path = utils::fromWide(wide);
    // The native form is UTF-8 bytes, and the round trip back to wide text must give the input
    // again.
    EXPECT_EQ("/tmp/\xc3\xa9t\xc3\xa9/\xf0\x9f\x98\x80", path.native());
    EXPECT_EQ(wide, utils::pathToWide(path));
}

class AppDataPathTest : public testing_support::SandboxTest {
protected:
    fs::path module() const { return sandbox / "program"; }
    fs::path roaming() const { return sandbox / "roaming"; }
    void SetUp() override {
        fs::create_directories(module());
        fs::create_directories(roaming());
    }
    // The callback counts its calls, so a test can tell whether the roaming folder was consulted
    // at all.
    fs::path run(const fs::path& moduleDir) {
        return utils::GetAppDataPath(moduleDir, [this] {
            ++roamingAsked;
            return roaming();
        });
    }
    int roamingAsked = 0;
};

TEST_F(AppDataPathTest, DataEntryBesideTheProgramWins) {
    fs::create_directory(module() / "data");
    // An existing data entry beside the program is returned before the roaming callback is ever
    // called.
    EXPECT_EQ(module() / "data", run(module()));
    EXPECT_EQ(0, roamingAsked);
}

TEST_F(AppDataPathTest, DataEntryWinsEvenAsAPlainFile) {
    // Only the existence of the entry matters, not whether it is a folder.
    sandbox.write("program/data", "not a folder");
    EXPECT_EQ(module() / "data", run(module()));
}

TEST_F(AppDataPathTest, WritableRoamingFolderIsNext) {
    LogCapture log;
    EXPECT_EQ(roaming(), run(module()));
    // Choosing roaming creates nothing beside the program and logs nothing.
    EXPECT_FALSE(fs::exists(module() / "data"));
    EXPECT_EQ(0u, log.count());
}

TEST_F(AppDataPathTest, MissingRoamingFolderCreatesDataBesideTheProgram) {
    // Without the roaming folder the permission query fails with not-found (code 2). That is
    // logged as a warning, and the code falls back to creating the data folder beside the program.
    fs::remove(roaming());
    LogCapture log;
    EXPECT_EQ(module() / "data", run(module()));
    EXPECT_TRUE(fs::is_directory(module() / "data"));
    EXPECT_TRUE(log.contains(Severity::warning, "Unable to get folder permissions, code: 2, message: The system cannot "
                                                "find the file specified."));
    struct stat info {};
    ASSERT_EQ(0, ::stat((module() / "data").c_str(), &info));
    // The fallback folder is created with owner-only access, so the mask 0777 must leave exactly
    // 0700.
    EXPECT_EQ(0700u, info.st_mode & 0777);
}

// Runs the check in a child process without root's right to write everywhere.
int asUnprivileged(const std::function<int()>& check) {
    // The child runs the check and exits with its result, and the parent waits for it and decodes
    // the status.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Root passes every permission check, so the child switches group and then user to 65534.
        // If either switch fails it exits with 90, which the test sees as a non-zero result.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that ends by a signal rather than an exit is reported as 99.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(AppDataPathTest, ReadOnlyRoamingFolderSendsDataBesideTheProgram) {
    // The child runs as another user, so the sandbox and program folder are opened to everyone.
    fs::permissions(sandbox.path(), fs::perms::all);  // reachable from the unprivileged child
    fs::permissions(module(), fs::perms::all);
    // The roaming folder can be read and entered but not written by anyone.
    fs::permissions(roaming(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    const int result = asUnprivileged([this] {
        LogCapture log;
        // Each failing step returns its own code, so a non-zero result shows which expectation
        // broke.
        if (utils::IsWritable(roaming())) return 1;
        if (run(module()) != module() / "data") return 2;
        if (!fs::is_directory(module() / "data")) return 3;
        if (log.count() != 0) return 4;  // read-only is an answer, not a failure
        return 0;
    });
    EXPECT_EQ(0, result);
}

TEST_F(AppDataPathTest, FailedCreationStillAnswersThePathAndSaysWhy) {
    // A module "folder" that is a file: nothing can be created below it, not even by root.
    const auto file = sandbox.write("program.bin", "x");
    fs::remove(roaming());
    LogCapture log;
    // The path is returned even though creating it failed, and the error names the path and the
    // system's reason.
    EXPECT_EQ(file / "data", run(file));
    EXPECT_TRUE(log.contains(Severity::error, "Unable to create directory: " + (file / "data").string() +
                                                  ", Not a directory"));
}

TEST_F(AppDataPathTest, EmptyModuleFolder) {
    LogCapture log;
    // An empty module folder only blocks the fallback: a warning is logged and the writable
    // roaming folder is still returned.
    EXPECT_EQ(roaming(), run({}));
    EXPECT_TRUE(log.contains(Severity::warning, "Got empty module path, unable to create fallback folder"));

    log.clear();
    fs::remove(roaming());
    // With both sources empty, the result is empty and a fatal record follows the warning.
    EXPECT_TRUE(utils::GetAppDataPath({}, [] { return fs::path(); }).empty());
    EXPECT_TRUE(log.contains(Severity::warning, "Got empty module path, unable to create fallback folder"));
    EXPECT_TRUE(log.contains(Severity::fatal, "Unable to return AppData folder"));
    for (const auto& entry : log.entries()) EXPECT_EQ("utils::GetAppDataPath", entry.function);
}

TEST_F(AppDataPathTest, StatusFailureOtherThanNotFoundRaises) {
    fs::permissions(sandbox.path(), fs::perms::all);
    // With no permissions on the program folder, the unprivileged child's status query fails with
    // an error other than not-found. That error propagates as filesystem_error, and the child
    // returns 1 if nothing is thrown.
    fs::permissions(module(), fs::perms::none);
    const int result = asUnprivileged([this] {
        try {
            run(module());
            return 1;
        } catch (const fs::filesystem_error&) {
            return 0;
        }
    });
    EXPECT_EQ(0, result);
}

TEST(KnownFolder, UserDataFolderIsCreated) {
    testing_support::TempDir home;
    const auto wanted = home / "share" / "nested";
    platform::env::set({{"XDG_DATA_HOME", wanted.c_str()}});
    // GLib reads the data folder once per process, so if an earlier test already asked, the new
    // environment value has no effect and the test is skipped.
    if (fs::path(g_get_user_data_dir()) != wanted) GTEST_SKIP() << "GLib read the folder earlier in this process";
    // The nested folder does not exist beforehand, so the call must create every missing level.
    EXPECT_EQ(wanted, utils::GetFolderPath(utils::KnownFolder::RoamingAppData));
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_TRUE(utils::IsWritable(wanted));
}

}  // namespace

namespace {

using MoveEarlierFilesTest = testing_support::SandboxTest;

// What an earlier version kept in the data folder (the log and its older copies, a cache folder)
// moves to the new place; the rest stays, and nothing the new place holds is overwritten.
TEST_F(MoveEarlierFilesTest, MovesTheChosenEntriesWithoutOverwriting) {
    sandbox.write("old/log.txt", "current");
    sandbox.write("old/log.1.txt", "older");
    sandbox.write("old/log.2.txt", "oldest");
    sandbox.write("old/config.dat", "settings");
    sandbox.write("old/cache/WebKit/entry", "cached");
    sandbox.write("new/log.2.txt", "already here");
    LogCapture log;
    // rfind at position 0 is a prefix test, so the predicate picks every name starting with "log",
    // plus the cache folder.
    utils::moveEarlierFiles(sandbox / "old", sandbox / "new", [](const std::string& name) {
        return name.rfind("log", 0) == 0 || name == "cache";
    });
    EXPECT_EQ(testing_support::readFile(sandbox / "new/log.txt"), "current");
    EXPECT_EQ(testing_support::readFile(sandbox / "new/log.1.txt"), "older");
    // A target that already exists is left alone: both copies of log.2.txt stay where they were
    // and a warning names the file.
    EXPECT_EQ(testing_support::readFile(sandbox / "new/log.2.txt"), "already here");
    EXPECT_EQ(testing_support::readFile(sandbox / "old/log.2.txt"), "oldest");
    EXPECT_TRUE(log.contains(Severity::warning, "log.2.txt"));
    EXPECT_EQ(testing_support::readFile(sandbox / "new/cache/WebKit/entry"), "cached");
    EXPECT_FALSE(fs::exists(sandbox / "old/log.txt"));
    // The cache folder moves as a whole, with its nested entries.
    EXPECT_FALSE(fs::exists(sandbox / "old/cache"));
    EXPECT_EQ(testing_support::readFile(sandbox / "old/config.dat"), "settings");
}

TEST_F(MoveEarlierFilesTest, AMissingOrTheSameFolderChangesNothing) {
    sandbox.write("here/log.txt", "kept");
    // A missing source folder is a no-op, and so is a source that equals the destination.
    utils::moveEarlierFiles(sandbox / "missing", sandbox / "here", [](const std::string&) { return true; });
    utils::moveEarlierFiles(sandbox / "here", sandbox / "here", [](const std::string&) { return true; });
    EXPECT_EQ(testing_support::readFile(sandbox / "here/log.txt"), "kept");
}

}  // namespace
