#include "platform/updater/Appcast.h"

#include <gtest/gtest.h>

namespace {

using platform::updater::Appcast;
using platform::updater::AppcastItem;
using platform::updater::findUpdate;
using platform::updater::parseAppcast;

std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="urn:test:updates">
  <channel><title>Updates</title>)" +
           items + "</channel></rss>";
}

std::string item(const std::string& version, const std::string& extra = {}) {
    return "<item><title>Version " + version + "</title><enclosure url=\"https://example.test/orbelin-" + version +
           ".run\" sparkle:version=\"" + version + "\" length=\"42\" sparkle:dsaSignature=\"c2ln\" " + extra +
           " type=\"application/octet-stream\"/></item>";
}

TEST(Appcast, ReadsItemsWithTheirEnclosure) {
    const auto appcast = parseAppcast(feed(item("0.18.0", "sparkle:shortVersionString=\"0.18\"") +
                                           "<item><title>Notes</title><sparkle:releaseNotesLink>https://n.test/"
                                           "</sparkle:releaseNotesLink><sparkle:version>0.19.1</sparkle:version>"
                                           "<enclosure url=\"https://example.test/b.run\"/></item>"));
    ASSERT_TRUE(appcast);
    ASSERT_EQ(appcast->items.size(), 2u);
    const AppcastItem& first = appcast->items[0];
    EXPECT_EQ(first.version, "0.18.0");
    EXPECT_EQ(first.shortVersion, "0.18");
    EXPECT_EQ(first.url, "https://example.test/orbelin-0.18.0.run");
    EXPECT_EQ(first.length, 42u);
    EXPECT_EQ(first.dsaSignature, "c2ln");
    EXPECT_EQ(first.title, "Version 0.18.0");
    const AppcastItem& second = appcast->items[1];
    EXPECT_EQ(second.version, "0.19.1");
    EXPECT_EQ(second.shortVersion, "0.19.1");
    EXPECT_EQ(second.releaseNotesUrl, "https://n.test/");
}

TEST(Appcast, SkipsItemsForOtherSystemsOrWithoutUrlOrVersion) {
    const auto appcast =
        parseAppcast(feed(item("1.0.0", "sparkle:os=\"windows\"") + item("1.0.1", "sparkle:os=\"linux\"") +
                          "<item><enclosure sparkle:version=\"2.0\"/></item>"
                          "<item><enclosure url=\"https://example.test/x\"/></item><item><title>none</title></item>"));
    ASSERT_TRUE(appcast);
    ASSERT_EQ(appcast->items.size(), 1u);
    EXPECT_EQ(appcast->items[0].version, "1.0.1");
}

TEST(Appcast, RefusesMalformedOrForeignDocuments) {
    const char* cases[] = {
        "",
        "not xml at all",
        "<rss><channel><item></channel></rss>",
        "<?xml version=\"1.0\"?><feed><entry/></feed>",
        "<rss version=\"2.0\"></rss>",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(parseAppcast(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Appcast, NeverLoadsExternalEntities) {
    const auto appcast = parseAppcast(
        "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rss><channel><item><title>&x;</title>"
        "<enclosure url=\"https://e.test/a\" version=\"9\"/></item></channel></rss>");
    if (appcast) {
        for (const auto& i : appcast->items) EXPECT_EQ(i.title.find("root:"), std::string::npos);
    }
}

TEST(Appcast, FindsTheHighestNewerVersion) {
    struct Case {
        std::vector<std::string> versions;
        std::string current;
        std::string expected;  // empty: no update
    };
    const Case cases[] = {
        {{"0.18.0"}, "0.17.0", "0.18.0"},
        {{"0.17.0"}, "0.17.0", ""},
        {{"0.16.9"}, "0.17.0", ""},
        {{"0.10.0"}, "0.9.6", "0.10.0"},
        {{"0.17.1", "0.20.0", "0.18.5"}, "0.17.0", "0.20.0"},
        {{"0.17.0.1"}, "0.17.0", "0.17.0.1"},
        {{}, "0.17.0", ""},
    };
    for (const auto& c : cases) {
        Appcast appcast;
        for (const auto& v : c.versions) appcast.items.push_back({"t", v, v, "https://e.test/" + v, "s", 0, ""});
        const auto update = findUpdate(appcast, c.current);
        EXPECT_EQ(update ? update->version : "", c.expected) << c.current;
    }
}

}  // namespace
