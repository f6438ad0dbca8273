#include "common/UserStartupHandler.h"

#include "tests/common/StartupSandbox.h"
#include "tests/support/LogCapture.h"
#include "utils/registry/RegKey.h"

#include <gtest/gtest.h>

namespace {

namespace reg = platform::registry;
using common::UserStartupHandler;
using platform::log::Severity;
using testing_support::LogCapture;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kProgram[] = L"/opt/orbelin app/orbelin";
constexpr wchar_t kCommand[] = L"\"/opt/orbelin app/orbelin\" --autorun";
constexpr char kExec[] = "Exec=\"/opt/orbelin app/orbelin\" --autorun\n";

class UserStartupHandlerTest : public testing_support::StartupSandbox {
protected:
    std::wstring value() {
        utils::registry::RegKey key(reg::HKEY_CURRENT_USER, kRunKey, L"Orbelin", reg::KEY_READ);
        return key.getStringValue();
    }
    void store(const std::wstring& data) {
        utils::registry::RegKey key(reg::HKEY_CURRENT_USER, kRunKey, L"Orbelin", reg::KEY_READ | reg::KEY_WRITE);
        ASSERT_TRUE(key.setValue({}, data));
    }
    std::filesystem::path desktopFile() const { return autostartFolder() / "Orbelin.desktop"; }
    std::unique_ptr<UserStartupHandler> make(const std::wstring& program = kProgram) {
        return std::make_unique<UserStartupHandler>(L"Orbelin", program, std::vector<std::wstring>{L"--autorun"});
    }
};

TEST_F(UserStartupHandlerTest, ToggleWritesThenDeletesTheValueAndItsDesktopEntry) {
    auto handler = make();
    EXPECT_FALSE(handler->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));  // construction wrote nothing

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
    store(L"\"/old/place/orbelin\" --autorun");
    sandbox.write("config/autostart/Orbelin.desktop", "[Desktop Entry]\nExec=/old/place/orbelin --autorun\n");
    LogCapture log;
    auto handler = make();
    EXPECT_TRUE(log.contains(Severity::warning, "Module path and registry paths are different. Update registry path"));
    EXPECT_EQ(value(), kCommand);
    EXPECT_NE(testing_support::readFile(desktopFile()).find(kExec), std::string::npos);
}

TEST_F(UserStartupHandlerTest, LeavesTheExactValueAloneAndDoesNotBringBackARemovedEntry) {
    store(kCommand);
    LogCapture log;
    auto handler = make();
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(value(), kCommand);
    EXPECT_TRUE(handler->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));

    store(L"\"/old/place/orbelin\" --autorun");
    make();
    EXPECT_EQ(value(), kCommand);
    EXPECT_FALSE(std::filesystem::exists(desktopFile()));
}

TEST_F(UserStartupHandlerTest, ComparesTheValueCaseSensitively) {
    store(L"\"/OPT/orbelin app/orbelin\" --autorun");
    LogCapture log;
    make();
    EXPECT_TRUE(log.contains(Severity::warning, "Module path and registry paths are different"));
    EXPECT_EQ(value(), kCommand);
}

TEST_F(UserStartupHandlerTest, WithoutAProgramPathNothingCanBeEnabled) {
    LogCapture log;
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
    EXPECT_EQ(value(), L"\"/opt/a \"b\"/orbelin\" --autorun");
    EXPECT_NE(testing_support::readFile(desktopFile()).find("Exec=\"/opt/a \\\\\"b\\\\\"/orbelin\" --autorun\n"),
              std::string::npos);
}

}  // namespace
