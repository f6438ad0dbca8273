/*
 * Answers questions about the machine and opens web links. Registry values come through RegKey,
 * installed memory from sysinfo, and display adapters from the PCI device folders in sysfs.
 * Addresses are checked with GLib's URI parser and handed to GIO's default handler. getIEVersion
 * reads the same key and value that registerBrowserVersion records.
 */
#include "utils/System.h"

#include "platform/log/Log.h"
#include "utils/Text.h"
#include "utils/registry/RegKey.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <sys/sysinfo.h>

namespace utils {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;
using platform::registry::KEY_READ;

// The first number of a sysfs attribute such as "0x030000"; -1 when unreadable.
long readHexAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    // Only the first whitespace-separated token of the file is read.
    if (!in || !(in >> text)) return -1;
    try {
        std::size_t used = 0;
        // Base 16 also accepts a "0x" prefix, so "0x030000" gives 0x30000. Trailing characters
        // fail the used check, and values that are invalid or out of range throw; both cases
        // answer -1.
        const long value = std::stol(text, &used, 16);
        return used == text.size() ? value : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

std::string getMachineGuid() {
    registry::RegKey key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"", KEY_READ);
    const std::string guid = toUtf8(key.getStringValue(L"MachineGuid"));
    // getStringValue answers empty both for a missing key and for a missing value, and either case
    // gives the all-zero form.
    return guid.empty() ? "00000000-0000-0000-0000-000000000000" : guid;
}

int ramGbFromBytes(std::uint64_t totalBytes) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    // Rounds up to whole GiB: exactly 8 GiB gives 8, one byte more gives 9, and 0 bytes gives 0.
    return static_cast<int>(totalBytes / kGiB + (totalBytes % kGiB != 0 ? 1 : 0));
}

int getTotalRamGb() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) throw std::runtime_error("Unable to get RAM status");
    // totalram is counted in units of mem_unit bytes, so the product is taken in 64 bits.
    return ramGbFromBytes(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
}

bool hasSupportedGpu() { return hasSupportedGpu("/sys/bus/pci/devices"); }

bool hasSupportedGpu(const std::filesystem::path& pciDevices) {
    std::error_code ec;
    std::filesystem::directory_iterator it(pciDevices, ec);
    // A missing or unreadable devices folder answers false rather than throwing.
    if (ec) return false;
    for (const auto& device : it) {
        const long deviceClass = readHexAttribute(device.path() / "class");
        // The top byte of the class is the base class: 0x030000 >> 16 is 0x03. An unreadable class
        // file gives -1 and is skipped.
        if (deviceClass < 0 || (deviceClass >> 16) != 0x03) continue;  // display controllers only
        const long vendor = readHexAttribute(device.path() / "vendor");
        if (vendor == 0x1002 || vendor == 0x1022 || vendor == 0x10DE) return true;
    }
    return false;
}

std::string getIEVersion() {
    registry::RegKey key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", L"", KEY_READ);
    return toUtf8(key.getStringValue(L"svcVersion"));
}

std::string getWindowsVersion() {
    registry::RegKey key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"", KEY_READ);
    const int build = std::stoi(toUtf8(key.getStringValue(L"CurrentBuild")));
    // Builds up to 9600 report CurrentVersion as stored. Later builds are formatted from the two
    // number values instead.
    if (build <= 9600) return toUtf8(key.getStringValue(L"CurrentVersion"));
    const auto major = key.getDwordValue(L"CurrentMajorVersionNumber");
    const auto minor = key.getDwordValue(L"CurrentMinorVersionNumber");
    // getDwordValue answers 0 when a value cannot be read, so two zeros are taken to mean that
    // neither value was found.
    if (major == 0 && minor == 0) return {};
    return fmt::format("{}.{}", major, minor);
}

bool openUrl(const std::string& url) {
    // Only web addresses; anything else could start a program of the user's.
    const char* scheme = g_uri_peek_scheme(url.c_str());  // lower-case, interned
    const std::string name = scheme ? scheme : "";
    // Addresses arrive percent-encoded; a space, control or non-ASCII byte means a malformed one.
    const bool plain = std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    GUri* uri = plain ? g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
    const bool hasHost = uri && g_uri_get_host(uri) && *g_uri_get_host(uri);
    if (uri) g_uri_unref(uri);
    if ((name != "http" && name != "https") || !hasHost) {
        LOG_ERROR << "Refused to open an address that is not a valid http or https address (scheme '" << name << "')";
        return false;
    }
    GError* error = nullptr;
    // The address is handed over as given, with no launch context.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        LOG_ERROR << "Unable to open the address: " << (error ? error->message : "unknown error");
        g_clear_error(&error);
        return false;
    }
    return true;
}

}  // namespace utils
