#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

// A feed is fetched up to this size.
inline constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
// What the tree of a feed may hold, bounded while it is built: the library builds and frees it by
// recursion (a deep enough feed ends the program on the stack). Feeds are some levels deep (rss,
// channel, item, enclosure, some markup in a description); a dense feed at the fetch bound holds
// about 85,000 nodes (elements, attributes, name space declarations, texts), its text (attribute
// and declaration values too) no more than its bytes. A feed with a document type declaration is
// refused at the declaration, before its entities could make up elements and text.
inline constexpr int kMaxFeedDepth = 256;
inline constexpr std::size_t kMaxFeedNodes = 200000;
inline constexpr std::size_t kMaxFeedCharacters = 4 * kMaxFeedBytes;

struct AppcastItem {
    std::string title;
    std::string version;       // compared against the application's version
    std::string shortVersion;  // shown to the user; the version when absent
    std::string url;           // the package
    std::string dsaSignature;  // base64 DER
    std::uint64_t length = 0;  // 0 when the feed gives none
    std::string releaseNotesUrl;
    std::string channel;  // empty for the feed's main channel
};

struct Appcast {
    // Only items with an enclosure for this system (the most specific of several), a url and a
    // version, and whose hardware requirements, if any, this machine has.
    std::vector<AppcastItem> items;
};

// Parses a feed; nullopt (and the reason in error) when the text is not a well-formed RSS feed or
// holds more than the bounds above.
std::optional<Appcast> parseAppcast(std::string_view xml, std::string* error = nullptr);

// The highest item of the main channel whose version is above currentVersion, versions ranked
// as feeds mean them (compareFeedVersions). Items of other channels (betas) are for programs that
// follow those channels, which this one does not.
std::optional<AppcastItem> findUpdate(const Appcast& appcast, std::string_view currentVersion);

}  // namespace platform::updater
