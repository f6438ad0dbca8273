#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct AppcastItem {
    std::string title;
    std::string version;       // compared against the application's version
    std::string shortVersion;  // shown to the user; the version when absent
    std::string url;           // the package
    std::string dsaSignature;  // base64 DER
    std::uint64_t length = 0;  // 0 when the feed gives none
    std::string releaseNotesUrl;
};

struct Appcast {
    std::vector<AppcastItem> items;  // only items for this system with a url and a version
};

// Parses a feed; nullopt (and the reason in error) when the text is not a well-formed RSS feed.
std::optional<Appcast> parseAppcast(std::string_view xml, std::string* error = nullptr);

// The highest item whose version is above currentVersion.
std::optional<AppcastItem> findUpdate(const Appcast& appcast, std::string_view currentVersion);

}  // namespace platform::updater
