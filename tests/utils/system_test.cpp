/*
 * Tests the system information helpers: rounding a byte count to whole gibibytes, finding a
 * supported graphics device by scanning device folders that hold class and vendor files, and
 * reading the Windows version, machine GUID and browser version from the machine registry view.
 * One fixture builds fake device folders in a sandbox; another overrides machine values and
 * restores the system's view after each test. URL opening is checked only for refusals, each of
 * which must log an error.
 */
#include "utils/System.h"

#include "platform/registry/Registry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Sandbox.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using platform::log::Severity;
using testing_support::LogCapture;
namespace reg = platform::registry;

constexpr const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

TEST(Ram, GibibytesRoundUp) {
    constexpr std::uint64_t GiB = 1ull << 30;
    struct Case {
        std::uint64_t bytes;
        int gb;
    };
    // Any remainder above a whole GiB rounds up, so 16 GiB plus one byte gives 17 and one byte
    // gives 1, while zero stays 0.
    const Case cases[] = {
        {16 * GiB, 16}, {16 * GiB + 1, 17}, {16 * GiB - 1, 16}, {0, 0}, {1, 1}, {GiB, 1}, {GiB + 1, 2},
        {15 * GiB + GiB / 2, 16},  // what a 16 GiB machine reports after the kernel's share
    };
    for (const auto& c : cases) EXPECT_EQ(c.gb, utils::ramGbFromBytes(c.bytes)) << c.bytes;
    // The real machine must report a positive amount.
    EXPECT_GT(utils::getTotalRamGb(), 0);
}

class GpuTest : public testing_support::SandboxTest {
protected:
    // An empty argument skips that file, which models an unreadable class or vendor. Written
    // values end in a newline, so the reader has to cope with it.
    void device(const std::string& slot, const std::string& deviceClass, const std::string& vendor) {
        if (!deviceClass.empty()) sandbox.write("devices/" + slot + "/class", deviceClass + "\n");
        if (!vendor.empty()) sandbox.write("devices/" + slot + "/vendor", vendor + "\n");
    }
    bool found() const { return utils::hasSupportedGpu(sandbox / "devices"); }
};

TEST_F(GpuTest, DisplayControllerOfASupportedVendor) {
    // The vendor ID is matched regardless of case, as 0x10de and 0x10DE show.
    for (const char* vendor : {"0x1002", "0x1022", "0x10de", "0x10DE"}) {
        // A fresh tree per vendor keeps an earlier device from satisfying the next check.
        testing_support::TempDir tree;
        tree.write("devices/0000:01:00.0/class", "0x030000\n");
        tree.write(std::string("devices/0000:01:00.0/vendor"), std::string(vendor) + "\n");
        EXPECT_TRUE(utils::hasSupportedGpu(tree / "devices")) << vendor;
    }
}

TEST_F(GpuTest, OtherDevicesDoNotCount) {
    device("0000:00:02.0", "0x030000", "0x8086");  // display controller of another vendor
    device("0000:00:1f.0", "0x060100", "0x10de");  // a bridge of a supported vendor
    device("0000:00:03.0", "", "0x10de");          // class unreadable
    device("0000:00:04.0", "0x0300zz", "0x10de");  // class malformed
    device("0000:00:05.0", "0x030200", "");        // vendor unreadable
    EXPECT_FALSE(found());
    // A class of 0x0302 counts as well as 0x0300.
    device("0000:02:00.0", "0x030200", "0x1002");  // 3D controller
    EXPECT_TRUE(found());
}

// A missing tree means no device and does not raise.
TEST_F(GpuTest, MissingTreeMeansNone) { EXPECT_FALSE(utils::hasSupportedGpu(sandbox / "absent")); }

// The machine view with the values a test sets; the system's values come back afterwards.
class MachineViewTest : public ::testing::Test {
protected:
    void TearDown() override { reg::resetMachineViewForTesting(); }
    static void build(const std::wstring& build) { reg::setMachineString(kCurrentVersion, L"CurrentBuild", build); }
};

TEST_F(MachineViewTest, WindowsVersionRules) {
    reg::setMachineString(kCurrentVersion, L"CurrentVersion", L"6.3");
    reg::setMachineDwordForTesting(kCurrentVersion, L"CurrentMajorVersionNumber", 10);
    reg::setMachineDwordForTesting(kCurrentVersion, L"CurrentMinorVersionNumber", 0);
    // A build of 9600 gives the CurrentVersion text, while 9601 and 19045 give the major and minor
    // numbers.
    build(L"9600");
    EXPECT_EQ("6.3", utils::getWindowsVersion());
    build(L"19045");
    EXPECT_EQ("10.0", utils::getWindowsVersion());
    build(L"9601abc");  // parsed the way std::stoi does
    EXPECT_EQ("10.0", utils::getWindowsVersion());

    reg::removeMachineValueForTesting(kCurrentVersion, L"CurrentMinorVersionNumber");
    LogCapture log;
    EXPECT_EQ("10.0", utils::getWindowsVersion());  // an unreadable number is 0
    EXPECT_TRUE(log.contains(Severity::error, "Failed to get value 'CurrentMinorVersionNumber'"));
    reg::removeMachineValueForTesting(kCurrentVersion, L"CurrentMajorVersionNumber");
    // Without the major number the version is empty.
    EXPECT_EQ("", utils::getWindowsVersion());
}

TEST_F(MachineViewTest, BadBuildNumberRaisesWhatStoiRaises) {
    build(L"build");
    // Errors from parsing the build are not caught: text raises invalid_argument, a value too
    // large for int raises out_of_range, and a missing build raises invalid_argument.
    EXPECT_THROW(utils::getWindowsVersion(), std::invalid_argument);
    build(L"99999999999");
    EXPECT_THROW(utils::getWindowsVersion(), std::out_of_range);
    reg::removeMachineValueForTesting(kCurrentVersion, L"CurrentBuild");
    EXPECT_THROW(utils::getWindowsVersion(), std::invalid_argument);
}

TEST_F(MachineViewTest, TheSystemsVersionIsMajorDotMinor) {
    const std::string version = utils::getWindowsVersion();
    EXPECT_NE(std::string::npos, version.find('.')) << version;
}

TEST_F(MachineViewTest, MachineGuid) {
    reg::setMachineString(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", L"01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_EQ("01234567-89ab-cdef-0123-456789abcdef", utils::getMachineGuid());
    reg::removeMachineValueForTesting(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
    LogCapture log;
    // A missing GUID falls back to the zero GUID text and logs the failed read.
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", utils::getMachineGuid());
    EXPECT_TRUE(log.contains(Severity::error, "Failed to get value 'MachineGuid' for key "
                                              "'SOFTWARE\\Microsoft\\Cryptography': The system cannot find the file "
                                              "specified."));
}

TEST_F(MachineViewTest, BrowserVersionOnlyOnceRegistered) {
    // Until the value is registered the version is empty.
    EXPECT_EQ("", utils::getIEVersion());
    reg::setMachineString(L"SOFTWARE\\Microsoft\\Internet Explorer", L"svcVersion", L"2.40.5");
    EXPECT_EQ("2.40.5", utils::getIEVersion());
}

TEST(OpenUrl, RefusesAnythingButWebAddresses) {
    // The list covers empty text, other schemes, a bare path, an embedded space, a leading option,
    // a missing host, non-ASCII bytes and a trailing newline.
    for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "/usr/bin/xterm",
                            "httpx://example.com", "http://exa mple.com/", "-e http://example.com", "http:///path", "https://\xc3\xa9.example/", "http://x\n"}) {
        // A fresh capture for each URL makes every refusal prove its own log record.
        LogCapture log;
        EXPECT_FALSE(utils::openUrl(url)) << url;
        EXPECT_TRUE(log.contains(Severity::error, "Refused to open")) << url;
    }
}

}  // namespace
