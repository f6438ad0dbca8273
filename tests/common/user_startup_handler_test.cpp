/*
 * Checks UserStartupHandler, which keeps start at login in two places: an Orbelin value under the
 * Run key of the sandboxed registry store and an Orbelin.desktop file in the sandbox's autostart
 * folder. The autostart file decides the state. Construction and isEnabled bring the Run value in
 * line with it: they rewrite a value that names another copy of the program and clear one whose
 * file is gone. setEnabled and toggle answer whether the writes or removals worked, and ordinary
 * use leaves no log records.
 */
#include "common/UserStartupHandler.h"

#include "common/AutostartEntry.h"

#include "tests/common/StartupSandbox.h"
#include "tests/support/LogCapture.h"
#include "utils/registry/RegKey.h"

#include <gtest/gtest.h>

namespace {

namespace reg = platform::registry;
using common::AutostartEntry;
using common::UserStartupHandler;
using platform::log::Severity;
using testing_support::LogCapture;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kProgram[] = L"/opt/orbelin app/orbelin";
// kCommand quotes the program path because the path contains a space. kExec is the same command as
// it appears in the desktop entry's Exec line.
constexpr wchar_t kCommand[] = L"\"/opt/orbelin app/orbelin\" --autorun";
constexpr char kExec[] = "Exec=\"/opt/orbelin app/orbelin\" --autorun\n";

class UserStartupHandlerTest : public testing_support::StartupSandbox {
  protected:
    // The tests expect an empty string here when the value is absent or cleared.
    std::wstring value() {
        utils::registry::RegKey key(reg::HKEY_CURRENT_USER, kRunKey, L"Orbelin", reg::KEY_READ);
        return key.getStringValue();
    }
    void store(const std::wstring& data) {
        utils::registry::RegKey key(reg::HKEY_CURRENT_USER, kRunKey, L"Orbelin",
                                    reg::KEY_READ | reg::KEY_WRITE);
        // An ASSERT in a void helper only returns from the helper, and the calling test goes on
        // with the failure recorded.
        ASSERT_TRUE(key.setValue({}, data));
    }
    std::filesystem::path desktopFile() const { return autostartFolder() / "Orbelin.desktop"; }
    // Each call builds a new handler over the same sandbox, standing for a later run of the
    // program. The default path is kProgram with the single argument --autorun.
    std::unique_ptr<UserStartupHandler> make(const std::wstring& program = kProgram) {
        return std::make_unique<UserStartupHandler>(L"Orbelin", program,
                                                    std::vector<std::wstring>{L"--autorun"});
    }
};

TEST_F(UserStartupHandlerTest, ToggleWritesThenDeletesTheValueAndItsDesktopEntry) {
    auto handler = make();
    EXPECT_FALSE(handler->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));  // construction wrote nothing

    // toggle answers whether the change worked, not the new state, so it is true in both
    // directions.
    EXPECT_TRUE(handler->toggle());
    EXPECT_TRUE(handler->isEnabled());
    EXPECT_EQ(value(), kCommand);
    EXPECT_NE(testing_support::readFile(desktopFile()).find(kExec), std::string::npos);

    EXPECT_TRUE(handler->toggle());
    EXPECT_FALSE(handler->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));

    EXPECT_TRUE(handler->setEnabled(false));  // disabling twice is fine
    EXPECT_TRUE(handler->setEnabled(true));
    EXPECT_TRUE(make()->isEnabled());  // survives the handler
}

TEST_F(UserStartupHandlerTest, RepairsAValueOfAnotherCopyAtConstruction) {
    // Both places name a copy under /old/place. Construction rewrites both to the running
    // program's command and logs a warning.
    store(L"\"/old/place/orbelin\" --autorun");
    sandbox.write("config/autostart/Orbelin.desktop", "[Desktop Entry]\nExec=/old/place/orbelin --autorun\n");
    LogCapture log;
    auto handler = make();
    EXPECT_TRUE(log.contains(Severity::warning,
                             "Module path and registry paths are different. Update registry path"));
    EXPECT_EQ(value(), kCommand);
    EXPECT_NE(testing_support::readFile(desktopFile()).find(kExec), std::string::npos);
}

TEST_F(UserStartupHandlerTest, LeavesAnEntryThatMatchesAloneAndDoesNotBringBackARemovedOne) {
    ASSERT_TRUE(make()->setEnabled(true));
    LogCapture log;
    auto handler = make();
    // Entries that already match the running program are left as they are, and nothing is logged.
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(value(), kCommand);
    EXPECT_TRUE(handler->isEnabled());

    // The user took it out of the session's start-up programs: the value follows, not the file.
    std::filesystem::remove(desktopFile());
    // With the file gone, even a value naming another copy is not repaired: it is cleared, and no
    // file is written back.
    store(L"\"/old/place/orbelin\" --autorun");
    auto again = make();
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
    EXPECT_FALSE(again->isEnabled());
    EXPECT_EQ(value(), L"");
}

TEST_F(UserStartupHandlerTest, ComparesTheValueCaseSensitively) {
    ASSERT_TRUE(make()->setEnabled(true));
    // Only the case of one directory name differs, and the handler still treats the value as
    // another copy and rewrites it.
    store(L"\"/OPT/orbelin app/orbelin\" --autorun");
    LogCapture log;
    make();
    EXPECT_TRUE(log.contains(Severity::warning, "Module path and registry paths are different"));
    EXPECT_EQ(value(), kCommand);
}

// What the menu shows is what the next login does: the session reads the autostart file.
TEST_F(UserStartupHandlerTest, TheAutostartFileIsTheStateAndTheValueFollowsIt) {
    const struct {
        const char* label;
        bool file;
        bool value;
        bool enabled;
    } cases[] = {{"file deleted, value left", false, true, false},
                 {"value lost, file there", true, false, true},
                 {"both there", true, true, true},
                 {"neither", false, false, false}};
    // Each case clears both places, builds the handler, and only then plants the file and the
    // value. What is checked is therefore what isEnabled finds later, not what construction saw.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(desktopFile());
        store(L"");
        utils::registry::RegKey(reg::HKEY_CURRENT_USER, kRunKey, L"Orbelin", reg::KEY_READ | reg::KEY_WRITE)
            .deleteValue();
        auto handler = make();
        if (c.file) {
            // The entry is written the way the handler writes it: name, program, arguments and
            // icon name.
            ASSERT_TRUE(
                AutostartEntry("Orbelin", "/opt/orbelin app/orbelin", {"--autorun"}, "orbelin").write());
        }
        if (c.value) store(kCommand);
        // isEnabled follows the file and rewrites the value to match it, kCommand when on and
        // empty when off. The file's presence is left as the case set it.
        EXPECT_EQ(handler->isEnabled(), c.enabled);
        EXPECT_EQ(value(), c.enabled ? kCommand : L"");
        EXPECT_EQ(std::filesystem::exists(desktopFile()), c.file);
    }
}

// "Off" is the normal state: no value and no file. Checking it (every opening of the menu), turning
// it on and off again, and a start with it off write no record.
TEST_F(UserStartupHandlerTest, TheOffStateIsCheckedWithoutARecord) {
    // The capture must stay empty, because every entry turns into its own failure.
    LogCapture log;
    auto handler = make();
    EXPECT_FALSE(handler->isEnabled());
    EXPECT_FALSE(handler->isEnabled());
    EXPECT_TRUE(handler->setEnabled(false));
    EXPECT_TRUE(handler->toggle());
    EXPECT_TRUE(handler->toggle());
    EXPECT_FALSE(make()->isEnabled());
    // On, with the value lost: repaired without a record either.
    ASSERT_TRUE(AutostartEntry("Orbelin", "/opt/orbelin app/orbelin", {"--autorun"}, "orbelin").write());
    // The handler built while off still sees a file written behind its back, so isEnabled reads
    // the disk on each call.
    EXPECT_TRUE(handler->isEnabled());
    EXPECT_EQ(value(), kCommand);
    for (const auto& entry : log.entries()) ADD_FAILURE() << entry.message;
}

TEST_F(UserStartupHandlerTest, ADamagedRegistryStoreLeavesStartAtLoginAsTheFileSays) {
    ASSERT_TRUE(make()->setEnabled(true));
    // Every regular file of the registry store is overwritten with text that is not JSON, so the
    // stored value cannot be read.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "registry"))
        if (entry.is_regular_file())
            sandbox.write(std::filesystem::relative(entry.path(), sandbox.path()).string(), "{ not json");
    auto handler = make();
    // The file alone keeps start at login on, and the value is written again into a usable store.
    EXPECT_TRUE(handler->isEnabled());
    EXPECT_EQ(value(), kCommand);
}

TEST_F(UserStartupHandlerTest, AFailedWriteOrRemovalAnswersFalse) {
    auto handler = make();
    // The autostart folder's place is taken by a file: nothing can be written there.
    sandbox.write("config/autostart", "not a folder");
    // When the file cannot be written, the Run value is not written either.
    EXPECT_FALSE(handler->setEnabled(true));
    EXPECT_FALSE(handler->isEnabled());
    EXPECT_EQ(value(), L"");
    // The blocking file is removed before the removal case.
    std::filesystem::remove(sandbox / "config" / "autostart");

    // The entry's name is taken by a folder with something in it: it cannot be removed.
    sandbox.write("config/autostart/Orbelin.desktop/keep", "x");
    // A failed removal answers false too.
    EXPECT_FALSE(handler->setEnabled(false));
}

TEST_F(UserStartupHandlerTest, TheEntryNamesTheProgramsIcon) {
    ASSERT_TRUE(make()->setEnabled(true));
    EXPECT_NE(testing_support::readFile(desktopFile()).find("\nIcon=orbelin\n"), std::string::npos);
}

TEST_F(UserStartupHandlerTest, WithoutAProgramPathNothingCanBeEnabled) {
    LogCapture log;
    // An empty program path logs an error at construction, and enabling fails with a second error.
    // Disabling still succeeds and creates no file.
    auto handler = make(L"");
    EXPECT_TRUE(log.contains(Severity::error, "Cannot handle startup for empty launch command"));
    EXPECT_FALSE(handler->setEnabled(true));
    EXPECT_TRUE(log.contains(Severity::error, "Failed to get module path"));
    EXPECT_TRUE(handler->setEnabled(false));
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
}

TEST_F(UserStartupHandlerTest, QuotesAProgramPathWithQuotesForBothPlaces) {
    auto handler = std::make_unique<UserStartupHandler>(L"Orbelin", L"/opt/a \"b\"/orbelin",
                                                        std::vector<std::wstring>{L"--autorun"});
    ASSERT_TRUE(handler->setEnabled(true));
    // The Run value keeps the inner quotes as they are, while the desktop file has two backslashes
    // before each inner quote.
    EXPECT_EQ(value(), L"\"/opt/a \"b\"/orbelin\" --autorun");
    EXPECT_NE(
        testing_support::readFile(desktopFile()).find("Exec=\"/opt/a \\\\\"b\\\\\"/orbelin\" --autorun\n"),
        std::string::npos);
}

}  // namespace
