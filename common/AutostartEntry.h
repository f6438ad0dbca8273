#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The desktop session's start-at-login entry: $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config when XDG_CONFIG_HOME is unset or relative). It mirrors the Run key value, which the
// desktop session does not read.
class AutostartEntry {
  public:
    // `icon`: the icon's name in the desktop's icon theme; no Icon line when empty.
    AutostartEntry(std::string name, std::filesystem::path program, std::vector<std::string> arguments,
                   std::string icon = {});

    std::filesystem::path file() const;
    std::string contents() const;
    bool exists() const;
    // The file holds exactly contents().
    bool isCurrent() const;
    // Writes the file atomically unless it already holds exactly these contents.
    bool write() const;
    // Removes the file; true when it is gone afterwards (false when it could not be removed).
    bool remove() const;

    // One argument of an Exec line, quoted when the Desktop Entry rules ask for it.
    static std::string quoteExecArgument(std::string_view argument);
    // A value as a desktop file string: backslash, line breaks and tab escaped.
    static std::string escapeValue(std::string_view value);

  private:
    std::string name_;
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
    std::string icon_;
};

}  // namespace common
