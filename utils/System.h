#pragma once
// The machine's identity and resources, the system versions, opening web links.

#include <cstdint>
#include <filesystem>
#include <string>

namespace utils {

// The machine GUID; "00000000-0000-0000-0000-000000000000" when it can't be read.
std::string getMachineGuid();

// Installed physical memory in GiB, rounded up; std::runtime_error "Unable to get RAM status".
int getTotalRamGb();
int ramGbFromBytes(std::uint64_t totalBytes);

// A display adapter of vendor 0x1002, 0x1022 or 0x10DE is present.
bool hasSupportedGpu();
// The same over another PCI devices folder (normally /sys/bus/pci/devices).
bool hasSupportedGpu(const std::filesystem::path& pciDevices);

// The browser component's version; empty when unknown.
std::string getIEVersion();
// "major.minor" of the system; raises what std::stoi raises for a bad build number.
std::string getWindowsVersion();

// Opens an http or https address in the default browser, without a shell. Other schemes are
// refused with an error record. True when the launch was handed over.
bool openUrl(const std::string& url);

}  // namespace utils
