/*
 * Tests the registry key wrapper against a registry store that each test places under its own
 * sandbox, resetting the machine view afterwards. A key is opened either from a root handle, a
 * sub-key and a default value name, or from one text path whose first component names the root.
 * The tests cover when opening creates a key, how string and DWORD values round-trip, how the
 * 260-character read buffer limits strings, and which records failures and calls on an unopened
 * key leave in the log.
 */
#include "utils/registry/RegKey.h"

#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

namespace {

using platform::log::Severity;
using testing_support::LogCapture;
using utils::registry::RegKey;
namespace reg = platform::registry;

constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Read access together with creating sub-keys and setting values is the mask the tests use to
// create or open the Run key and write to it.
constexpr reg::REGSAM kStartup = reg::KEY_READ | reg::KEY_CREATE_SUB_KEY | reg::KEY_SET_VALUE;

class RegKeyTest : public testing_support::SandboxTest {
protected:
    // Pointing the store at the sandbox keeps each test's keys apart from other tests and from the
    // user's own store.
    void SetUp() override { reg::setStoreDirectoryForTesting(sandbox / "config"); }
    void TearDown() override { reg::resetMachineViewForTesting(); }
};

TEST_F(RegKeyTest, PathTextNamesRootAndSubKey) {
    { RegKey create(reg::HKEY_CURRENT_USER, kRun, L"", kStartup); }
    LogCapture log;
    // The text form splits the root name from the sub-key at the first backslash.
    EXPECT_TRUE(RegKey("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", reg::KEY_READ).isOpen());
    // The Run key was created only under the current user, so the machine root has no such key.
    EXPECT_FALSE(RegKey("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", reg::KEY_READ).isOpen());
    // Root names are exact; anything else is the machine.
    EXPECT_TRUE(RegKey("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", reg::KEY_READ).isOpen());
    // The lowercase root name is not an exact match, so this reads the machine key, which exists.
    EXPECT_TRUE(RegKey("hkey_current_user\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", reg::KEY_READ).isOpen());
    // The classes root also resolves to the machine view, where the Run key is absent.
    EXPECT_FALSE(RegKey("HKEY_CLASSES_ROOT\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", reg::KEY_READ).isOpen());
    // A root name with no sub-key part opens nothing.
    EXPECT_FALSE(RegKey("HKEY_CURRENT_USER", reg::KEY_READ).isOpen());
    EXPECT_FALSE(RegKey("", reg::KEY_ALL_ACCESS).isOpen());
    // None of these failed opens writes a log record.
    EXPECT_EQ(0u, log.count());
}

TEST_F(RegKeyTest, MissingKeyForReadingIsUnopenedSilentlyAndWriteAccessCreatesIt) {
    LogCapture log;
    // A missing key opened only for reading stays unopened and logs nothing.
    EXPECT_FALSE(RegKey(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_READ).isOpen());
    EXPECT_EQ(0u, log.count());
    // This mask does not create the key, while KEY_WRITE on the next line does, and neither call
    // logs.
    EXPECT_FALSE(RegKey(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_SET_VALUE | reg::KEY_CREATE_SUB_KEY).isOpen());
    EXPECT_TRUE(RegKey(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_WRITE).isOpen());
    EXPECT_TRUE(RegKey(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_READ).isOpen());
    EXPECT_EQ(0u, log.count());
}

TEST_F(RegKeyTest, FailedOpenAndCreateAreLogged) {
    LogCapture log;
    // Creating a machine key with full access is denied, and the failure is logged as a create.
    EXPECT_FALSE(RegKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orbelin", L"", reg::KEY_ALL_ACCESS).isOpen());
    EXPECT_TRUE(log.contains(Severity::error, "Failed to create reg key 'SOFTWARE\\Orbelin': Access is denied."));
    // An existing machine key opened for writing is denied, and the failure is logged as an open.
    EXPECT_FALSE(RegKey(reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"", reg::KEY_SET_VALUE).isOpen());
    EXPECT_TRUE(log.contains(Severity::error,
                             "Failed to open reg key 'SOFTWARE\\Microsoft\\Cryptography': Access is denied."));
    for (const auto& entry : log.entries()) {
        EXPECT_TRUE(entry.function == "utils::registry::RegKey::create" || entry.function == "utils::registry::RegKey::open")
            << entry.function;
    }
}

TEST_F(RegKeyTest, ValuesRoundTripThroughTheDefaultName) {
    // The third argument is the value name used when a call passes no name or an empty one.
    RegKey key(reg::HKEY_CURRENT_USER, kRun, L"Orbelin", kStartup);
    ASSERT_TRUE(key.isOpen());
    const std::wstring command = L"\"/opt/orbelin/orbelin\" --autostart \u00e9\U0001F600";
    // An empty name writes to the default value name given at construction.
    EXPECT_TRUE(key.setValue(L"", command));
    EXPECT_TRUE(key.exist());
    EXPECT_EQ(command, key.getStringValue());
    // The lowercase name finds the same value through a second key, so value names match
    // regardless of case.
    EXPECT_EQ(command, RegKey(reg::HKEY_CURRENT_USER, kRun, L"", reg::KEY_READ).getStringValue(L"orbelin"));
    // deleteValue with no argument removes the value under the default name, so the following
    // exist call logs a query error.
    key.deleteValue();
    LogCapture log;
    EXPECT_FALSE(key.exist());
    EXPECT_TRUE(log.contains(Severity::error, "Failed to query key 'Software\\Microsoft\\Windows\\CurrentVersion\\Run' "
                                              "value 'Orbelin': The system cannot find the file specified."));
    // Deleting a value that does not exist logs an error naming both the value and the key.
    key.deleteValue(L"Other");
    EXPECT_TRUE(log.contains(Severity::error, "Failed to remove registry value 'Other' for key "
                                              "'Software\\Microsoft\\Windows\\CurrentVersion\\Run': The system cannot "
                                              "find the file specified."));
}

TEST_F(RegKeyTest, StringLengthsAgainstThe260CharacterBuffer) {
    RegKey key(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_ALL_ACCESS);
    // 259 characters plus the terminator exactly fill the 260-slot buffer.
    for (std::size_t length : {36u, 259u}) {
        const std::wstring text(length, L'g');
        ASSERT_TRUE(key.setValue(L"v", text));
        EXPECT_EQ(text, key.getStringValue(L"v")) << length;
    }
    // 260 characters can be stored, but reading them needs 261 slots, so the read returns empty
    // and logs more data.
    ASSERT_TRUE(key.setValue(L"v", std::wstring(260, L'g')));
    LogCapture log;
    EXPECT_EQ(L"", key.getStringValue(L"v"));
    EXPECT_TRUE(log.contains(Severity::error,
                             "Failed to get value 'v' for key 'Software\\Orbelin': More data is available."));
}

TEST_F(RegKeyTest, DwordsAreReadFromFourBytes) {
    // Each byte is different, so a byte-order or truncation mistake changes the value read.
    const reg::DWORD number = 0x01020304;
    {
        RegKey key(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_ALL_ACCESS);
        // A text value is stored for the type-mismatch checks at the end of the test.
        ASSERT_TRUE(key.setValue(L"text", L"x"));
    }
    reg::HKEY raw = nullptr;
    // The raw calls store a four-byte REG_DWORD directly.
    ASSERT_EQ(reg::ERROR_SUCCESS, reg::RegOpenKeyExW(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", 0, reg::KEY_ALL_ACCESS, &raw));
    ASSERT_EQ(reg::ERROR_SUCCESS,
              reg::RegSetValueExW(raw, L"n", 0, reg::REG_DWORD, reinterpret_cast<const reg::BYTE*>(&number), 4));
    reg::RegCloseKey(raw);

    RegKey key(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"n", reg::KEY_READ);
    // The constructor named "n" as the default value, so the read without an argument returns it.
    EXPECT_EQ(number, key.getDwordValue());
    LogCapture log;
    EXPECT_EQ(0u, key.getDwordValue(L"missing"));
    EXPECT_TRUE(log.contains(Severity::error, "Failed to get value 'missing' for key 'Software\\Orbelin': The system "
                                              "cannot find the file specified."));
    // A text value longer than four bytes does not fit; a string is not read as a number otherwise.
    EXPECT_EQ(0u, key.getDwordValue(L"text"));
    EXPECT_TRUE(log.contains(Severity::error, "Failed to get value 'text' for key 'Software\\Orbelin': More data is available."));
    // Reading a DWORD as a string is refused with the unsupported-type message.
    EXPECT_EQ(L"", key.getStringValue(L"n"));
    EXPECT_TRUE(log.contains(Severity::error, "Data of this type is not supported."));
}

TEST_F(RegKeyTest, SetOnAReadOnlyKeyFails) {
    { RegKey create(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_WRITE); }
    RegKey key(reg::HKEY_CURRENT_USER, L"Software\\Orbelin", L"", reg::KEY_READ);
    LogCapture log;
    EXPECT_FALSE(key.setValue(L"v", L"x"));
    // The message carries the numeric value type.
    EXPECT_TRUE(log.contains(Severity::error, "Failed to set value 'v' of type 1 for key 'Software\\Orbelin'"));
}

TEST_F(RegKeyTest, UnopenedKeyWarnsAndAnswersNeutrally) {
    // A missing key opened for reading stays unopened, so every later call takes the null-handle
    // path.
    RegKey key(reg::HKEY_CURRENT_USER, L"Software\\Missing", L"Default", reg::KEY_READ);
    ASSERT_FALSE(key.isOpen());
    LogCapture log;
    EXPECT_FALSE(key.exist(L"a"));
    EXPECT_EQ(0u, key.getDwordValue(L"b"));
    EXPECT_EQ(L"", key.getStringValue(L"c"));
    EXPECT_FALSE(key.setValue(L"d", L"x"));
    key.deleteValue();  // the warning names the argument unchanged
    const auto entries = log.entries();
    // Each of the five calls logs exactly one warning, in call order.
    ASSERT_EQ(5u, entries.size());
    const std::pair<const char*, const char*> expected[] = {
        {"Cannot query 'a', because handle is NULL", "utils::registry::RegKey::exist"},
        {"Cannot get 'b', because handle is NULL", "utils::registry::RegKey::getDwordValue"},
        {"Cannot get 'c', because handle is NULL", "utils::registry::RegKey::getStringValue"},
        {"Cannot set 'd', because handle is NULL", "utils::registry::RegKey::setValue"},
        {"Cannot delete '', because handle is NULL", "utils::registry::RegKey::deleteValue"},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(Severity::warning, entries[i].severity);
        EXPECT_EQ(expected[i].first, entries[i].message);
        EXPECT_EQ(expected[i].second, entries[i].function);
    }
    // No call on the unopened key writes the store file.
    EXPECT_FALSE(std::filesystem::exists(sandbox / "config" / "registry.json"));
}

}  // namespace
