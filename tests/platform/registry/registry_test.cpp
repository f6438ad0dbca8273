/*
 * Checks a file-backed emulation of the Win32 registry calls. Current-user keys and values live in
 * a `registry.json` under a store folder, which `setStoreDirectoryForTesting` points into the
 * sandbox. The machine root is a read-only view of system values, plus whatever `setMachineString`
 * adds. The tests pin down Win32 return codes, buffer-size rules, case-insensitive names, file
 * permissions and the on-disk JSON layout. They also fork writer and reader processes to check
 * locking, atomic replacement and cleanup of lock and temporary files. Bad stores must be set
 * aside rather than overwritten: malformed ones, oversized ones, and paths that are not regular
 * files.
 */
#include "platform/registry/Registry.h"
#include "platform/registry/MachineView.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace platform::registry;
using testing_support::readFile;

// A key path several levels deep, which shows that creating a key also creates its parents.
constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryTest : public testing_support::SandboxTest {
protected:
    void SetUp() override {
        // Each test gets its own empty store folder under the sandbox; nothing creates it until
        // the first write.
        folder = sandbox.path() / "config" / "orbelin";
        setStoreDirectoryForTesting(folder);
    }
    // The machine view is reset because `setMachineString` adds values to it that would otherwise
    // outlive the test.
    void TearDown() override { resetMachineViewForTesting(); }

    HKEY create(const std::wstring& path, REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        // `EXPECT_EQ` is used here because a gtest `ASSERT_*` cannot be used in a function that
        // returns a value.
        EXPECT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr));
        return key;
    }
    static LSTATUS setString(HKEY key, const std::wstring& name, const std::wstring& text) {
        // The byte count includes the terminating NUL: "abc" passes 4 wide characters.
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    static std::wstring getString(HKEY key, const std::wstring& name, LSTATUS* status = nullptr) {
        // A 512-character buffer is enough for every value these tests read. Any failure gives an
        // empty string, with the code in `*status` when asked for.
        wchar_t buffer[512] = {};
        DWORD size = sizeof buffer;
        const LSTATUS result = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
        if (status) *status = result;
        return result == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
    }
    // `nlohmann::json::parse` throws on text that is not whole JSON; the killed-writer test relies
    // on that.
    nlohmann::json storedJson() const { return nlohmann::json::parse(readFile(folder / "registry.json")); }

    std::filesystem::path folder;
};

TEST_F(RegistryTest, CreateSetAndReadBackThroughTheFile) {
    HKEY key = create(kRun);
    DWORD disposition = 0;
    HKEY again = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                                             &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"Orbelin", L"\"/opt/orbelin/orbelin\" --autostart \u00e9\U0001F600"));
    const DWORD number = 0xDEADBEEF;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));

    // Read through the second handle and under a lowercase name: value names match
    // case-insensitively.
    EXPECT_EQ(L"\"/opt/orbelin/orbelin\" --autostart \u00e9\U0001F600", getString(again, L"orbelin"));
    DWORD type = 0, read = 0, size = 4;
    // The same lookup in capitals, this time for a DWORD value.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(again, L"COUNT", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(number, read);

    const auto json = storedJson();
    // On disk, the key path keeps its backslashes, the value name keeps the caller's spelling, and
    // the wide text is stored as a UTF-8 JSON string.
    EXPECT_EQ("\"/opt/orbelin/orbelin\" --autostart \u00e9\U0001F600",
              json["keys"]["Software\\Microsoft\\Windows\\CurrentVersion\\Run"]["Orbelin"]);
    // Parents exist as keys of their own.
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"software\\MICROSOFT"));
    // Key paths also match without regard to case, and leading, trailing or doubled backslashes
    // are ignored.
    EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"\\Software\\\\Microsoft\\"));
    EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, L"Software\\Other"));
    RegCloseKey(again);
    RegCloseKey(key);
}

TEST_F(RegistryTest, StoreAndFolderAreReadableByTheUserOnly) {
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"a", L"b"));
    RegCloseKey(key);
    struct stat info {};
    ASSERT_EQ(0, ::stat((folder / "registry.json").c_str(), &info));
    // The store file must be 0600 and its folder 0700; only the permission bits are compared.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    ASSERT_EQ(0, ::stat(folder.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST_F(RegistryTest, OpenAnswersWin32Codes) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Missing", 0, KEY_READ, &key));
    EXPECT_EQ(nullptr, key);
    // A failed open only reads, so the store file must still not exist.
    EXPECT_FALSE(std::filesystem::exists(folder / "registry.json"));  // reading writes nothing
    // An empty subkey with no output pointer is a parameter error.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegOpenKeyExW(HKEY_CURRENT_USER, L"", 0, KEY_READ, nullptr));
    // An address that was never returned as a key is refused as an invalid handle, both by open
    // and by close.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(reinterpret_cast<HKEY>(&key), L"x", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(reinterpret_cast<HKEY>(&key)));

    HKEY writable = create(L"Software\\Orbelin");
    HKEY readOnly = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\orbelin", 0, KEY_READ, &readOnly));
    // A handle opened with `KEY_READ` may not set or delete values.
    EXPECT_EQ(ERROR_ACCESS_DENIED, setString(readOnly, L"a", L"b"));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteValueW(readOnly, L"a"));
    HKEY setOnly = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orbelin", 0, KEY_SET_VALUE, &setOnly));
    // A handle opened with only `KEY_SET_VALUE` may not query.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegQueryValueExW(setOnly, L"a", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(writable, L"a"));
    for (HKEY k : {writable, readOnly, setOnly}) EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(k));
    // Closing a handle a second time is an invalid handle, not a crash.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(writable));  // closed twice
}

TEST_F(RegistryTest, BufferSizesFollowTheWin32Rules) {
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"text", L"abc"));
    const DWORD number = 7;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));

    DWORD type = 0, size = 0;
    // No buffer: the type and the size needed, terminating NUL included.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"text", nullptr, &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(4 * sizeof(wchar_t), size);
    wchar_t small[3] = {};
    size = sizeof small;
    // A buffer too small answers `ERROR_MORE_DATA` and sets `size` to the bytes needed: 4 wide
    // characters for "abc" with its NUL.
    EXPECT_EQ(ERROR_MORE_DATA, RegGetValueW(key, nullptr, L"text", RRF_RT_REG_SZ, nullptr, small, &size));
    EXPECT_EQ(4 * sizeof(wchar_t), size);
    wchar_t exact[4] = {};
    size = sizeof exact;
    // A buffer exactly large enough, NUL included, succeeds.
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(key, nullptr, L"text", RRF_RT_REG_SZ, nullptr, exact, &size));
    EXPECT_EQ(std::wstring(L"abc"), exact);

    // A type that does not match the `RRF_RT_*` filter is `ERROR_UNSUPPORTED_TYPE`, whichever way
    // round the mismatch goes.
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, RegGetValueW(key, nullptr, L"number", RRF_RT_REG_SZ, nullptr, exact, &size));
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, RegGetValueW(key, nullptr, L"text", RRF_RT_REG_DWORD, nullptr, exact, &size));
    DWORD read = 0;
    size = sizeof read;
    // `RegGetValueW` also takes a subkey path from the root, and `RRF_RT_ANY` accepts the DWORD.
    EXPECT_EQ(ERROR_SUCCESS,
              RegGetValueW(HKEY_CURRENT_USER, L"Software\\Orbelin", L"number", RRF_RT_ANY, nullptr, &read, &size));
    EXPECT_EQ(7u, read);
    std::uint16_t half = 0;
    size = sizeof half;
    // A 2-byte buffer for a 4-byte DWORD answers `ERROR_MORE_DATA` with the 4 bytes needed.
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key, L"number", nullptr, nullptr, reinterpret_cast<BYTE*>(&half), &size));
    EXPECT_EQ(4u, size);

    // A DWORD write must pass exactly 4 bytes, and a binary value is refused; neither failed write
    // leaves a value behind.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(key, L"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 2));
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, RegSetValueExW(key, L"n", 0, 3 /* REG_BINARY */, reinterpret_cast<const BYTE*>(&number), 4));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, L"n", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, ValueNamesKeepTheirFirstSpellingAndDeleteRemovesThem) {
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"Orbelin", L"one"));
    // Setting the same name in other letters replaces the value but keeps the first spelling as
    // the JSON member name.
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"ORBELIN", L"two"));
    auto values = storedJson()["keys"]["Software\\Orbelin"];
    ASSERT_EQ(1u, values.size());
    EXPECT_EQ("two", values["Orbelin"]);
    // Delete matches the name without regard to case as well.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, L"orbelin"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, L"Orbelin", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, MachineViewIsReadOnly) {
    HKEY key = nullptr;
    // Under the machine root, creating keys and opening for writing are denied. A key it does not
    // hold is not found, and `HKEY_CLASSES_ROOT` and `HKEY_USERS` are neither writable nor
    // populated.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orbelin", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                   nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                                 0, KEY_SET_VALUE, &key));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, L"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_FALSE(keyExists(HKEY_USERS, L"x"));

    // The browser layer registers its version later.
    setMachineString(L"SOFTWARE\\Microsoft\\Internet Explorer", L"svcVersion", L"2.40.5");
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\microsoft\\internet explorer", 0, KEY_READ, &key));
    EXPECT_EQ(L"2.40.5", getString(key, L"SVCVERSION"));
    RegCloseKey(key);
    // Machine values are kept apart from the user store, whose folder is never even created here.
    EXPECT_FALSE(std::filesystem::exists(folder));  // nothing of the machine reaches the user store
}

TEST_F(RegistryTest, MachineViewHoldsTheSystemVersions) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &key));
    // `size` stays 4 after the first query, so it can be reused for the second DWORD.
    const std::wstring version = getString(key, L"CurrentVersion");
    DWORD major = 0, minor = 0, size = 4;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(&major), &size));
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(key, L"CurrentMinorVersionNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(&minor), &size));
    // The string version must agree with the two DWORD parts, as "major.minor".
    EXPECT_EQ(std::to_wstring(major) + L"." + std::to_wstring(minor), version);
    EXPECT_FALSE(getString(key, L"CurrentBuild").empty());
    RegCloseKey(key);
}

TEST(MachineGuid, FormatsTheMachineId) {
    using platform::registry::internal::formatMachineGuid;
    // Exactly 32 hex digits, with a trailing newline allowed, are lowercased and grouped
    // 8-4-4-4-12: `0123ABCDef01...` becomes `0123abcd-ef01-2345-6789-abcdef012345`. Anything else
    // gives an empty string.
    EXPECT_EQ(L"0123abcd-ef01-2345-6789-abcdef012345", formatMachineGuid("0123ABCDef0123456789abcdef012345\n"));
    EXPECT_EQ(L"", formatMachineGuid("0123abcdef0123456789abcdef01234"));    // 31 digits
    EXPECT_EQ(L"", formatMachineGuid("0123abcdef0123456789abcdef01234x"));   // not hex
    EXPECT_EQ(L"", formatMachineGuid(""));
}

// A child process that writes `count` values named "<prefix><i>" and exits.
pid_t writer(const std::filesystem::path& folder, const std::string& prefix, int count, bool loopForever = false) {
    const pid_t pid = ::fork();
    // The parent gets the child's pid back at once; only the child goes on.
    if (pid != 0) return pid;
    // The child sets the store folder itself before touching the registry.
    setStoreDirectoryForTesting(folder);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        ::_exit(2);
    }
    for (int i = 0; i < count || loopForever; ++i) {
        // Names wrap at 1000, so a writer that loops forever keeps rewriting the same 1000 values
        // and the store stays bounded.
        const std::wstring name = std::wstring(prefix.begin(), prefix.end()) + std::to_wstring(i % 1000);
        const std::wstring text(200, L'x');
        if (RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
            ::_exit(3);
        }
    }
    ::_exit(0);
}

// A child process that reads the value "a" of Software\Orbelin `count` times, expecting `text`.
pid_t reader(const std::filesystem::path& folder, const std::wstring& text, int count) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    setStoreDirectoryForTesting(folder);
    for (int i = 0; i < count; ++i) {
        wchar_t buffer[64] = {};
        DWORD size = sizeof buffer;
        // Exit status 4 means a read failed or gave other text; 0 means every read matched.
        if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Orbelin", L"a", RRF_RT_REG_SZ, nullptr, buffer,
                         &size) != ERROR_SUCCESS ||
            text != buffer) {
            ::_exit(4);
        }
    }
    ::_exit(0);
}

TEST_F(RegistryTest, ConcurrentProcessesLoseNoUpdate) {
    constexpr int kWriters = 4, kValues = 40;
    std::vector<pid_t> children;
    // Four processes each add 40 distinctly named values to one key at the same time.
    for (int w = 0; w < kWriters; ++w) children.push_back(writer(folder, "w" + std::to_string(w) + "-", kValues));
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
    const auto values = storedJson()["keys"]["Software\\Shared"];
    // All 160 must be present: every read-modify-write of the shared file has to happen under the
    // lock.
    EXPECT_EQ(static_cast<std::size_t>(kWriters * kValues), values.size());
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) EXPECT_TRUE(values.contains("w" + std::to_string(w) + "-" + std::to_string(i)));
    }
}

// The lock file goes with the lock: none stays after a change, a read, or the processes that
// changed the store together, nor one an earlier version left.
TEST_F(RegistryTest, NoLockFileStaysBehind) {
    // Lists the store folder's entries, so a lock or temporary file left behind would show up.
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            found.push_back(entry.path().filename().string());
        return found;
    };
    const std::vector<std::string> storeOnly{"registry.json"};
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"a", L"b"));
    // A write leaves only the store, and so does a read.
    EXPECT_EQ(names(), storeOnly);
    EXPECT_EQ(L"b", getString(key, L"a"));
    EXPECT_EQ(names(), storeOnly);

    // Writers and readers together: the readers remove the lock file too, when they hold it last.
    std::vector<pid_t> children;
    for (int w = 0; w < 3; ++w) {
        children.push_back(writer(folder, "n" + std::to_string(w) + "-", 20));
        // Readers run between the writers, so some of them are the last to hold the lock and must
        // remove its file.
        children.push_back(reader(folder, L"b", 40));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Three writers of 20 values each give 60.
    EXPECT_EQ(60u, storedJson()["keys"]["Software\\Shared"].size());
    EXPECT_EQ(names(), storeOnly);

    // A lock file left by some other process is removed by the next read.
    sandbox.write("config/orbelin/registry.json.lock", "");
    EXPECT_EQ(L"b", getString(key, L"a"));
    EXPECT_EQ(names(), storeOnly);
    RegCloseKey(key);
}

TEST_F(RegistryTest, WriterKilledMidWayLeavesAWholeStore) {
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"kept", L"value"));
    // A writer that never stops, rewriting the store over and over.
    const pid_t child = writer(folder, "v", 0, true);
    // Let it rewrite the store a number of times, then kill it wherever it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            // Every snapshot must parse, which only holds if the store is replaced whole and never
            // written in place. The wait ends after 20 values, or after 5 seconds.
            if (storedJson()["keys"]["Software\\Shared"].size() >= 20) break;
        } catch (const std::exception&) {
            ADD_FAILURE() << "store was not whole while being rewritten";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // `SIGKILL` gives the child no chance to clean up, wherever it is in a write.
    ASSERT_EQ(0, ::kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));

    EXPECT_NO_THROW(storedJson());
    EXPECT_EQ(L"value", getString(key, L"kept"));
    // After the kill, the store still parses, the old value is intact, and a new write goes
    // through, so a dead holder leaves no lasting lock.
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"after", L"crash"));
    EXPECT_EQ(L"crash", getString(key, L"after"));
    RegCloseKey(key);
}

TEST_F(RegistryTest, StrayTemporaryFileIsIgnoredAndCleared) {
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"kept", L"value"));
    // Named by today's writers and by those of earlier versions.
    for (const char* name : {"registry.json.tmp-AbC123", ".registry.json.tmp-XyZ789"}) {
        SCOPED_TRACE(name);
        const auto stray = folder / name;
        {
            std::ofstream out(stray);
            // Half-written JSON in a temporary file, as a writer that died mid-write would leave
            // it.
            out << "{\"version\": 1, \"keys\": {\"Software\\\\Orb";  // a writer died here
        }
        // Reads ignore the stray file and go by the store alone.
        EXPECT_EQ(L"value", getString(key, L"kept"));
        ASSERT_EQ(ERROR_SUCCESS, setString(key, L"next", L"one"));
        // The next write removes the stray file.
        EXPECT_FALSE(std::filesystem::exists(stray));
        EXPECT_EQ(L"value", getString(key, L"kept"));
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, MalformedStoreIsSetAsideNotOverwritten) {
    std::filesystem::create_directories(folder);
    sandbox.write("config/orbelin/registry.json", "{ not json");
    HKEY key = nullptr;
    // A store that does not parse reads as empty, so even `Software` is not found.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key));
    key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"a", L"b"));
    RegCloseKey(key);
    int asideCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The next write moves the bad file to a name starting `registry.json.corrupt-`, with its
        // bytes unchanged, and writes a fresh store.
        if (entry.path().filename().string().rfind("registry.json.corrupt-", 0) == 0) {
            ++asideCount;
            EXPECT_EQ("{ not json", readFile(entry.path()));
        }
    }
    EXPECT_EQ(1, asideCount);
    EXPECT_EQ("b", storedJson()["keys"]["Software\\Orbelin"]["a"]);
}

TEST_F(RegistryTest, StoreThatCannotBeReplacedAnswersAnIoFailure) {
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"a", L"b"));
    {
        // A write that the system refuses (works as root too): no file of this process may grow
        // beyond one byte.
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        // Ignoring `SIGXFSZ` keeps the process alive when a write passes `RLIMIT_FSIZE`; the write
        // just fails instead.
        ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        // Only the soft limit drops to one byte; the hard limit stays, so the old limit can be put
        // back.
        const rlimit tiny{1, limit.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        // The signal handler and the limit are restored before checking, so the assertions and
        // later writes are unaffected.
        const LSTATUS status = setString(key, L"a", L"c");
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::sigaction(SIGXFSZ, &previous, nullptr);
        // A store that cannot be rewritten answers `ERROR_REGISTRY_IO_FAILED` rather than success.
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, status);
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    // The failed write leaves only the store, still holding the old value "b".
    EXPECT_EQ(1u, entries);  // the store: no temporary file left, nor the lock file
    EXPECT_EQ("b", storedJson()["keys"]["Software\\Orbelin"]["a"]);
    RegCloseKey(key);
}

// The JSON text of a store with one key of two values: "kept" beside "deep", an array nested so that
// the whole document is `depth` levels deep (the store, its keys and the key are three).
std::string storeWithNesting(std::size_t depth) {
    // `depth` must be at least 3. For example, 256 gives 253 nested arrays under "deep".
    const std::size_t arrays = depth - 3;
    return R"({"version": 1, "keys": {"Software\\Orbelin": {"kept": "value", "deep": )" +
           std::string(arrays, '[') + std::string(arrays, ']') + "}}}";
}

// The same store, padded with spaces to `size` bytes.
std::string storeOfSize(std::size_t size) {
    std::string text = R"({"version": 1, "keys": {"Software\\Orbelin": {"kept": "value"}}})";
    // Padding only works when `size` is at least the text's length; a smaller size would cut the
    // JSON short.
    text.resize(size, ' ');
    return text;
}

// The files a set-aside produced, found by their `registry.json.corrupt-` prefix.
std::vector<std::filesystem::path> setAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("registry.json.corrupt-", 0) == 0)
            aside.push_back(entry.path());
    return aside;
}

// A store within the bounds of depth and size is read; one beyond either reads as empty and the next
// change sets it aside, saying why.
TEST_F(RegistryTest, TheStoreIsReadWithinItsBoundsOfDepthAndSize) {
    constexpr std::size_t kMaxBytes = 1024 * 1024;
    struct Case {
        const char* name;
        std::string text;
        bool read;
        const char* why;  // of the set-aside record
    };
    const Case cases[] = {
        {"nested 256 levels", storeWithNesting(256), true, nullptr},
        {"nested 257 levels", storeWithNesting(257), false, "is malformed, moved to"},
        {"nested 100000 levels", storeWithNesting(100000), false, "is malformed, moved to"},
        {"1 MiB", storeOfSize(kMaxBytes), true, nullptr},
        {"1 MiB and a byte", storeOfSize(kMaxBytes + 1), false,
         "has 1048577 bytes, more than 1048576, moved to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder gives each case a fresh store and no earlier set-aside files.
        std::filesystem::remove_all(folder);
        sandbox.write("config/orbelin/registry.json", c.text);
        HKEY key = nullptr;
        const LSTATUS opened =
            RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orbelin", 0, KEY_ALL_ACCESS, &key);
        if (c.read) {
            ASSERT_EQ(ERROR_SUCCESS, opened);
            EXPECT_EQ(L"value", getString(key, L"kept"));
            RegCloseKey(key);
            EXPECT_TRUE(setAside(folder).empty());
            continue;
        }
        // A store beyond either bound reads as empty.
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, opened);
        // The capture starts before the write, so the set-aside record lands in it.
        testing_support::LogCapture log;
        key = create(L"Software\\Orbelin");
        ASSERT_EQ(ERROR_SUCCESS, setString(key, L"new", L"value"));
        RegCloseKey(key);
        const auto aside = setAside(folder);
        ASSERT_EQ(aside.size(), 1u);
        // The set-aside file holds the exact original text.
        EXPECT_EQ(readFile(aside[0]), c.text);
        EXPECT_TRUE(log.contains(platform::log::Severity::error, c.why));
        EXPECT_EQ("value", storedJson()["keys"]["Software\\Orbelin"]["new"]);
    }
}

// The program never writes a store that its next read would set aside: a change that would make the
// store larger than the bound is refused and logged, and the store on disk stays as it was. Among
// them a store of the bound that another writer left compact, which this one writes indented.
TEST_F(RegistryTest, AChangeBeyondTheBoundIsRefusedAndTheStoreStays) {
    constexpr std::size_t kMaxBytes = 1024 * 1024;
    HKEY key = create(L"Software\\Orbelin");
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"kept", L"value"));
    // "big" starts empty, so the measured store size below is the baseline.
    ASSERT_EQ(ERROR_SUCCESS, setString(key, L"big", L""));
    // The store as this program writes it, with an empty text: each character of the text adds one.
    const std::size_t empty = readFile(folder / "registry.json").size();
    const auto text = [&](std::size_t storeBytes) { return std::wstring(storeBytes - empty, L'x'); };
    // The same values written compactly, padded within the text to `storeBytes`.
    const auto compact = [](std::size_t storeBytes) {
        // `Software` is included because parents exist as keys, so the compact form holds the same
        // keys as this program's store.
        nlohmann::json store = {{"version", 1},
                                {"keys",
                                 {{"Software", nlohmann::json::object()},
                                  {"Software\\Orbelin", {{"kept", "value"}, {"big", ""}}}}}};
        const std::size_t bytes = store.dump().size();
        // Sized against the compact dump, so the serialized result is exactly `storeBytes`.
        store["keys"]["Software\\Orbelin"]["big"] = std::string(storeBytes - bytes, 'x');
        return store.dump();
    };
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // written by another hand first
        const wchar_t* value;               // the change: this value set to `text`
        std::wstring text;
        bool written;
        const char* refusal;
    };
    const Case cases[] = {
        {"written at the bound", std::nullopt, L"big", text(kMaxBytes), true, nullptr},
        {"a byte beyond the bound", std::nullopt, L"big", text(kMaxBytes + 1), false,
         "not written: it would have 1048577 bytes, more than 1048576"},
        {"a compact store at the bound, changed", compact(kMaxBytes), L"kept", L"value", false,
         "bytes, more than 1048576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting "big" back to empty keeps one case's size from carrying into the next.
        ASSERT_EQ(ERROR_SUCCESS, setString(key, L"big", L""));
        if (c.stored) {
            sandbox.write("config/orbelin/registry.json", *c.stored);
            // Checks that the compact store really is at the bound before the change.
            ASSERT_EQ(readFile(folder / "registry.json").size(), kMaxBytes);
        }
        const std::string before = readFile(folder / "registry.json");
        testing_support::LogCapture log;
        const LSTATUS status = setString(key, c.value, c.text);
        // A refused write never sets anything aside, and "kept" is still readable.
        EXPECT_TRUE(setAside(folder).empty());
        EXPECT_EQ(L"value", getString(key, L"kept"));
        if (c.written) {
            EXPECT_EQ(ERROR_SUCCESS, status);
            EXPECT_EQ(readFile(folder / "registry.json").size(), kMaxBytes);
            EXPECT_EQ(storedJson()["keys"]["Software\\Orbelin"]["big"].get<std::string>().size(),
                      c.text.size());
            EXPECT_FALSE(log.contains(platform::log::Severity::error, "not written"));
            continue;
        }
        EXPECT_EQ(ERROR_REGISTRY_IO_FAILED, status);
        EXPECT_TRUE(log.contains(platform::log::Severity::error, c.refusal));
        // A refused change leaves the file byte for byte as it was.
        EXPECT_TRUE(readFile(folder / "registry.json") == before);
    }
    RegCloseKey(key);
}

// Whatever stands at the store's path that is not a regular file is never read nor waited on: the
// keys read as empty, and the next change sets it aside.
TEST_F(RegistryTest, WhatIsNotAFileAtTheStoresPathIsSetAside) {
    struct Case {
        const char* name;
        // Each case makes something other than a regular file at the store's path.
        std::function<void(const std::filesystem::path&)> make;
        const char* why;
    };
    const Case cases[] = {
        {"FIFO", [](const auto& path) { testing_support::makeFifo(path); }, "is a FIFO, not a regular file"},
        {"folder", [](const auto& path) { std::filesystem::create_directories(path / "inner"); },
         "is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        const auto store = folder / "registry.json";
        c.make(store);
        testing_support::LogCapture log;
        // Opening a FIFO for reading would wait for a writer, so these calls must neither read nor
        // wait on the path.
        testing_support::expectNoBlockOn(store, [&] {
            HKEY key = nullptr;
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key));
            key = create(L"Software\\Orbelin");
            EXPECT_EQ(ERROR_SUCCESS, setString(key, L"a", L"b"));
            RegCloseKey(key);
        });
        const auto aside = setAside(folder);
        ASSERT_EQ(aside.size(), 1u);
        // What is set aside is the object moved as it was, still not a regular file, and the log
        // names its kind.
        EXPECT_FALSE(std::filesystem::is_regular_file(aside[0]));
        EXPECT_TRUE(log.contains(platform::log::Severity::error, std::string(c.why) + ", moved to"));
        EXPECT_EQ("b", storedJson()["keys"]["Software\\Orbelin"]["a"]);
    }
}

}  // namespace
