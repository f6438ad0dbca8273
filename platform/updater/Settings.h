#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::updater {

// The updater's own values below HKEY_CURRENT_USER\<registry path>. Missing values are ordinary
// (first run) and read as nullopt without a record.
class Settings {
public:
    explicit Settings(std::string registryPath);

    std::optional<std::int64_t> lastCheckTime() const;
    void setLastCheckTime(std::int64_t unixSeconds);
    std::optional<bool> automaticChecks() const;
    void setAutomaticChecks(bool enabled);
    std::optional<std::int64_t> checkInterval() const;
    void setCheckInterval(std::int64_t seconds);
    std::string skippedVersion() const;
    void setSkippedVersion(const std::string& version);

private:
    std::optional<std::wstring> read(const wchar_t* name) const;
    void write(const wchar_t* name, const std::wstring& value);
    std::optional<std::int64_t> readNumber(const wchar_t* name) const;

    std::wstring subKey_;
};

}  // namespace platform::updater
