/*
 * Tests the appcast reader and version ranking. parseAppcast turns feed text into items or an
 * error, findUpdate picks the highest item newer than the running version, and compareFeedVersions
 * answers -1, 0 or 1. Helpers build feeds of exact shapes to probe the parser's bounds: 256
 * levels, 200000 nodes, 4194304 characters and no document type declaration, each refusal matched
 * by its error text. The last test lays feeds out as real ones are written and checks which
 * download URL is chosen.
 */
#include "platform/updater/Appcast.h"

#include "platform/updater/FeedVersion.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

using platform::updater::Appcast;
using platform::updater::AppcastItem;
using platform::updater::compareFeedVersions;
using platform::updater::findUpdate;
using platform::updater::parseAppcast;

// Wraps the items in an RSS 2.0 channel that binds the sparkle prefix, so sparkle: attributes and
// elements are read.
std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="urn:test:updates">
  <channel><title>Updates</title>)" +
           items + "</channel></rss>";
}

// One item whose enclosure carries a URL built from the version, sparkle:version, length 42 and a
// signature; extra is pasted in as further attributes.
std::string item(const std::string& version, const std::string& extra = {}) {
    return "<item><title>Version " + version + "</title><enclosure url=\"https://example.test/orbelin-" + version +
           ".run\" sparkle:version=\"" + version + "\" length=\"42\" sparkle:dsaSignature=\"c2ln\" " + extra +
           " type=\"application/octet-stream\"/></item>";
}

// The second item gives its version as a sparkle:version element. With no short version,
// shortVersion falls back to the version, 0.19.1.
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

// Kept: only 1.0.1 for linux. Dropped: the windows item, an enclosure without URL, one without
// version, and an item without enclosure.
TEST(Appcast, SkipsItemsForOtherSystemsOrWithoutUrlOrVersion) {
    const auto appcast =
        parseAppcast(feed(item("1.0.0", "sparkle:os=\"windows\"") + item("1.0.1", "sparkle:os=\"linux\"") +
                          "<item><enclosure sparkle:version=\"2.0\"/></item>"
                          "<item><enclosure url=\"https://example.test/x\"/></item><item><title>none</title></item>"));
    ASSERT_TRUE(appcast);
    ASSERT_EQ(appcast->items.size(), 1u);
    EXPECT_EQ(appcast->items[0].version, "1.0.1");
}

// Empty text, non-XML, unbalanced tags, a root other than rss, and rss without a channel: each is
// refused with a non-empty error.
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

// A refusal passes too; the test fails only if a title holds text read from the named file.
TEST(Appcast, NeverLoadsExternalEntities) {
    const auto appcast = parseAppcast(
        "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><rss><channel><item><title>&x;</title>"
        "<enclosure url=\"https://e.test/a\" version=\"9\"/></item></channel></rss>");
    if (appcast) {
        for (const auto& i : appcast->items) EXPECT_EQ(i.title.find("root:"), std::string::npos);
    }
}

// An item whose title is wrapped in markup so that the feed is `depth` levels deep (rss, channel,
// item and title are four).
std::string feedWithDepth(int depth) {
    // Depth 256 gives 252 wrappers around the title's text.
    const int wrappers = depth - 4;
    std::string title = "Deep";
    // Each pass adds one level: two passes give <b><b>Deep</b></b>.
    for (int i = 0; i < wrappers; ++i) title = "<b>" + title + "</b>";
    return "<rss><channel><item><title>" + title +
           "</title><enclosure url=\"https://e.test/a\" version=\"9\"/></item></channel></rss>";
}

// A feed of `nodes` nodes: rss, channel and empty elements, or elements and texts taking turns (each
// text a node of its own).
std::string feedWithNodes(std::size_t nodes, bool texts = false) {
    std::string xml = "<rss><channel>";
    // i starts at 2 because rss and channel are the first two nodes. With texts, odd i adds "x"
    // between elements, so each text is a node of its own. For 5 nodes: <a/>, x, <a/>.
    for (std::size_t i = 2; i < nodes; ++i) xml += texts && i % 2 == 1 ? "x" : "<a/>";
    return xml + "</channel></rss>";
}

// A feed whose only text is `characters` long.
std::string feedWithText(std::size_t characters) {
    return "<rss><channel><title>" + std::string(characters, 'x') + "</title></channel></rss>";
}

// A feed of `characters` characters, a thousand of them in a name space declaration, the rest in
// a text (a long name space costs the parser seconds).
std::string feedWithNamespace(std::size_t characters) {
    // The 1000 u's of the name plus characters - 1000 x's of text add up to characters; the markup
    // is not counted.
    constexpr std::size_t kName = 1000;
    return "<rss xmlns:a=\"" + std::string(kName, 'u') + "\"><channel><title>" +
           std::string(characters - kName, 'x') + "</title></channel></rss>";
}

// A feed of `nodes` nodes: rss, channel and elements each with a name space declaration (two
// nodes), and one without where the count is odd.
std::string feedWithDeclarations(std::size_t nodes) {
    std::string xml = "<rss><channel>";
    // Each declaring element counts as two nodes. For 5 nodes: i = 2 adds <a xmlns:n="u"/>, and i
    // = 4 adds <b/> because 5 < 5 fails, giving 2 + 2 + 1.
    for (std::size_t i = 2; i < nodes; i += 2) xml += i + 1 < nodes ? "<a xmlns:n=\"u\"/>" : "<b/>";
    return xml + "</channel></rss>";
}

// The tree is bounded while it is built: at each bound a feed is read, one beyond it is refused.
TEST(Appcast, TheTreeIsBoundedWhileItIsBuilt) {
    // A null refusal means the feed must be read.
    struct Case {
        const char* name;
        std::string xml;
        const char* refusal;  // nothing: read
    };
    const Case cases[] = {
        {"256 levels", feedWithDepth(256), nullptr},
        {"257 levels", feedWithDepth(257), "the feed is nested deeper than 256 levels"},
        // 349,374 unclosed levels in 1 MiB: the library would free them by recursion.
        {"349374 unclosed levels",
         "<rss><channel>" +
             [] {
                 std::string open;
                 // 349374 opens of three bytes each make 1048122 bytes, just under 1 MiB
                 // (1048576).
                 for (int i = 0; i < 349374; ++i) open += "<a>";
                 return open;
             }(),
         "the feed is nested deeper than 256 levels"},
        {"200000 nodes", feedWithNodes(200000), nullptr},
        {"200001 nodes", feedWithNodes(200001), "the feed holds more than 200000 nodes"},
        {"200000 nodes, half of them texts", feedWithNodes(200000, true), nullptr},
        {"200001 nodes, half of them texts", feedWithNodes(200001, true),
         "the feed holds more than 200000 nodes"},
        // One text node, which the parser hands over line by line.
        {"a text of 300000 lines",
         "<rss><channel><title>" +
             [] {
                 std::string lines;
                 // Five characters a line, 1.5 million in all, under the 4 MiB bound but in one
                 // text node.
                 for (int i = 0; i < 300000; ++i) lines += "line\n";
                 return lines;
             }() +
             "</title></channel></rss>",
         nullptr},
        // A million elements made up by entities from 400 bytes: refused at the declaration.
        {"elements from entities",
         [] {
             // e0 holds ten elements. Each level names the one below ten times, so e5 stands for
             // 10^6 elements.
             std::string xml = "<!DOCTYPE rss [<!ENTITY e0 \"<a/><a/><a/><a/><a/><a/><a/><a/><a/><a/>\">";
             for (int level = 1; level <= 5; ++level) {
                 const std::string ref = "&e" + std::to_string(level - 1) + ";";
                 std::string refs;
                 for (int i = 0; i < 10; ++i) refs += ref;
                 xml += "<!ENTITY e" + std::to_string(level) + " \"" + refs + "\">";
             }
             return xml + "]><rss><channel>&e5;</channel></rss>";
         }(),
         "the feed has a document type declaration"},
        {"4 MiB of text", feedWithText(4 * 1024 * 1024), nullptr},
        {"4 MiB and one character of text", feedWithText(4 * 1024 * 1024 + 1),
         "the feed holds more than 4194304 characters"},
        // Name space declarations are nodes, their names text, as attributes are.
        {"4 MiB with a name space declaration", feedWithNamespace(4 * 1024 * 1024), nullptr},
        {"4 MiB and one character with a name space declaration", feedWithNamespace(4 * 1024 * 1024 + 1),
         "the feed holds more than 4194304 characters"},
        {"200000 nodes, name space declarations", feedWithDeclarations(200000), nullptr},
        {"200001 nodes, name space declarations", feedWithDeclarations(200001),
         "the feed holds more than 200000 nodes"},
    };
    // Each case is traced by name, so a failure says which bound broke.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto appcast = parseAppcast(c.xml, &error);
        if (!c.refusal) {
            EXPECT_TRUE(appcast.has_value()) << error;
            continue;
        }
        EXPECT_FALSE(appcast.has_value());
        // The error must contain the expected refusal, not just any error.
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
    // The deepest accepted feed still yields its item, and the b wrappers do not reach its title.
    const auto deep = parseAppcast(feedWithDepth(256));
    ASSERT_TRUE(deep && deep->items.size() == 1u);
    EXPECT_EQ(deep->items[0].title, "Deep");
}

// No feed needs a document type declaration, and its entities make up text and elements from few
// bytes: a feed with one is refused at the declaration, before its entities are read or named.
TEST(Appcast, AFeedWithADocumentTypeDeclarationIsRefusedAtTheDeclaration) {
    // 999900 bytes of x, just under a million.
    const std::string megabyte(1000 * 1000 - 100, 'x');
    // Repeats a reference the given number of times: 95 times &big; is about 95 MB once expanded.
    const auto named = [](const std::string& reference, int times) {
        std::string references;
        for (int i = 0; i < times; ++i) references += reference;
        return references;
    };
    struct Case {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        {"declaration alone", "<!DOCTYPE rss><rss><channel/></rss>"},
        {"external declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"rss.dtd\"><rss><channel/></rss>"},
        {"an entity of a megabyte named 95 times in an attribute",
         "<!DOCTYPE rss [<!ENTITY big \"" + megabyte + "\">]><rss><channel><item a=\"" + named("&big;", 95) +
             "\"/></channel></rss>"},
        {"an entity named in name space declarations",
         "<!DOCTYPE rss [<!ENTITY big \"" + megabyte + "\">]><rss xmlns:a=\"" + named("&big;", 60) +
             "\" xmlns:b=\"" + named("&big;", 60) + "\"><channel/></rss>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ru_maxrss is the peak resident size in kilobytes on Linux, so the bound below is 32 MiB,
        // far under an expanded entity of 95 MB.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::string error;
        EXPECT_FALSE(parseAppcast(c.xml, &error).has_value());
        EXPECT_NE(error.find("the feed has a document type declaration"), std::string::npos) << error;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // The feed's own bytes and the parser's buffer, not a tree of a hundred of them.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kB";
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
        // Built positionally, with the version reused in the URL.
        for (const auto& v : c.versions) appcast.items.push_back({"t", v, v, "https://e.test/" + v, "s", 0, "", ""});
        const auto update = findUpdate(appcast, c.current);
        EXPECT_EQ(update ? update->version : "", c.expected) << c.current;
    }
}

TEST(FeedVersion, RanksVersionsAsFeedsMeanThem) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // Pre-release words rank dev < alpha < beta < rc, all below the release. Numbers compare
    // numerically at any length, a leading v is skipped, and +build metadata is ignored. For
    // example 1.0b1 < 1.0.1 because the pre-release belongs to 1.0.
    const Case cases[] = {
        {"0.9.6", "0.10.0"},
        {"1.9", "1.10"},
        {"1.0b1", "1.0"},
        {"1.0 beta 2", "1.0"},
        {"1.0-rc.1", "1.0"},
        {"1.0 alpha", "1.0 rc1"},
        {"1.0a2", "1.0b1"},
        {"1.0b3", "1.0rc1"},
        {"1.0dev", "1.0alpha"},
        {"1.0 Beta", "1.0 RC"},
        {"1.0rc1", "1.0rc2"},
        {"1.0rc9", "1.0rc10"},
        {"1.0-beta", "1.0-beta.2"},
        {"1.0", "1.0.1"},
        {"1.0b1", "1.0.1"},
        {"2.0b1", "2.0.0.1"},
        {"1.0", "1.0.0.1"},
        {"99999999999999999999", "100000000000000000000"},
        {"2.10.3", "12"},
        {"", "0.1"},
        {"0.17.0", "v2.0"},
        {"v1.9", "V1.10"},
        {"v2.0b1", "2.0"},
        {"1.0+build9", "1.0.1"},
        {"1.0", "1.0.1+build1"},
        {"1.0-rc.1+build7", "1.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareFeedVersions(c.lower, c.higher), -1) << c.lower << " < " << c.higher;
        EXPECT_EQ(compareFeedVersions(c.higher, c.lower), 1) << c.higher << " > " << c.lower;
    }
    // Trailing zero parts, leading zeros, letter case, a spelled-out b or a, a leading v or space,
    // and build metadata all leave the version equal.
    const Case same[] = {{"1.0", "1.0.0"}, {"1.0", "1.00"}, {"1.0b", "1.0 Beta"}, {"1.0a1", "1.0-alpha.1"},
                         {"0.17.0", "0.17.0"}, {"1.2+build7", "1.2"}, {"1.0+build5", "1.0+build6"},
                         {"v2.0", "2.0"}, {" v2.0", "2.0.0"}, {"1.0-rc.1+exp.sha.5114f85", "1.0rc1"}};
    for (const auto& c : same) {
        EXPECT_EQ(compareFeedVersions(c.lower, c.higher), 0) << c.lower << " = " << c.higher;
        EXPECT_EQ(compareFeedVersions(c.higher, c.lower), 0) << c.higher << " = " << c.lower;
    }
}

// Small feeds of the shapes real feeds take, each with the update a careful updater picks.
TEST(Appcast, PicksTheUpdateRealFeedsMean) {
    // Taken from the compiler's target macros; on other targets it is "none", so no enclosure
    // names this machine.
    const std::string arch =
#if defined(__x86_64__)
        "x64";
#elif defined(__aarch64__)
        "arm64";
#else
        "none";
#endif
    // The architecture that is never this machine's in the cases below.
    const std::string otherArch = arch == "x64" ? "arm64" : "x64";
    // As hardware requirements name processors.
    const std::string hardware = arch == "x64" ? "x86_64" : arch;
    const auto needs = [](const std::string& names) {
        return "<sparkle:hardwareRequirements>" + names + "</sparkle:hardwareRequirements>";
    };
    // An empty os leaves the attribute out, which makes the enclosure one for any system.
    const auto enclosure = [](const std::string& name, const std::string& os, const std::string& version) {
        return "<enclosure url=\"https://example.test/" + name + "\" sparkle:version=\"" + version + "\"" +
               (os.empty() ? std::string() : " sparkle:os=\"" + os + "\"") +
               " length=\"10\" sparkle:dsaSignature=\"c2ln\"/>";
    };
    const auto entry = [](const std::string& inside) { return "<item><title>t</title>" + inside + "</item>"; };
    struct Case {
        const char* what;
        std::string items;
        std::string current;
        std::string url;  // of the update; empty: none
    };
    // Each case gives the download the updater should pick: linux over other systems, this
    // machine's architecture over a plain linux, no beta channel, no item for other hardware, and
    // numeric and pre-release ranking as above.
    const Case cases[] = {
        {"windows, then linux, then macos in one item",
         entry(enclosure("w.exe", "windows", "2.0") + enclosure("l.run", "linux", "2.0") +
               enclosure("m.dmg", "macos", "2.0")),
         "1.0", "l.run"},
        {"only other systems", entry(enclosure("w.exe", "windows-x64", "2.0") + enclosure("m.dmg", "macos", "2.0")),
         "1.0", ""},
        {"system in capitals", entry(enclosure("w.exe", "windows", "2.0") + enclosure("l.run", "Linux", "2.0")),
         "1.0", "l.run"},
        {"this machine's architecture before the plain system",
         entry(enclosure("l.run", "linux", "2.0") + enclosure("l-arch.run", "linux-" + arch, "2.0")), "1.0",
         "l-arch.run"},
        {"another architecture is not this system",
         entry(enclosure("l-other.run", "linux-" + otherArch, "2.0")), "1.0", ""},
        {"another architecture beside a plain one",
         entry(enclosure("l-other.run", "linux-" + otherArch, "2.0") + enclosure("l.run", "LINUX", "2.0")), "1.0",
         "l.run"},
        {"an enclosure for any system after one for another",
         entry(enclosure("w.exe", "windows", "2.0") + enclosure("any.run", "", "2.0")), "1.0", "any.run"},
        {"the release above its own pre-release",
         entry(enclosure("b.run", "linux", "1.0b1")) + entry(enclosure("r.run", "linux", "1.0")), "0.9", "r.run"},
        {"a user on the beta is offered the release", entry(enclosure("r.run", "linux", "1.0")), "1.0b1", "r.run"},
        {"rc above alpha", entry(enclosure("rc.run", "linux", "1.0 rc1")) + entry(enclosure("a.run", "linux", "1.0 alpha")),
         "0.9", "rc.run"},
        {"numbers numerically", entry(enclosure("9.run", "", "1.9")) + entry(enclosure("10.run", "", "1.10")), "1.8",
         "10.run"},
        {"nothing newer", entry(enclosure("r.run", "linux", "1.0")), "1.0.0", ""},
        {"a beta channel is not offered",
         entry("<sparkle:channel>beta</sparkle:channel>" + enclosure("beta.run", "linux", "2.0b1")) +
             entry(enclosure("r.run", "linux", "1.5")),
         "1.0", "r.run"},
        {"only a beta channel", entry("<sparkle:channel>beta</sparkle:channel>" + enclosure("beta.run", "", "2.0")),
         "1.0", ""},
        {"an item for other hardware is not offered",
         entry(needs(otherArch) + enclosure("other.run", "", "2.0")) + entry(enclosure("r.run", "", "1.5")),
         "1.0", "r.run"},
        {"one of the hardware named is not this machine's",
         entry(needs(hardware + ", " + otherArch) + enclosure("both.run", "linux", "2.0")), "1.0", ""},
        {"an item for this machine's hardware",
         entry(needs(" " + hardware + " ") + enclosure("this.run", "linux", "2.0")) +
             entry(enclosure("r.run", "linux", "1.5")),
         "1.0", "this.run"},
        {"hardware named by its other name and in capitals",
         entry(needs(arch == "x64" ? "AMD64" : "AARCH64") + enclosure("this.run", "", "2.0")), "1.0",
         "this.run"},
        {"an empty requirement asks for nothing", entry(needs("") + enclosure("any.run", "", "2.0")), "1.0",
         "any.run"},
        {"a leading v is not a word", entry(enclosure("v.run", "", "v2.0")), "0.17.0", "v.run"},
        {"build metadata is the same version", entry(enclosure("b.run", "", "1.0+build5")), "1.0", ""},
        {"a later build of a release is no update",
         entry(enclosure("r.run", "", "1.0")) + entry(enclosure("b.run", "", "1.0+build5")), "0.9", "r.run"},
        {"version on the item, not the enclosure",
         entry("<sparkle:version>2.0</sparkle:version><enclosure url=\"https://example.test/i.run\" "
               "sparkle:os=\"linux\"/>"),
         "1.0", "i.run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto appcast = parseAppcast(feed(c.items), &error);
        ASSERT_TRUE(appcast) << error;
        const auto update = findUpdate(*appcast, c.current);
        // The expected URL is built from the case's file name; an empty name means no update at
        // all.
        EXPECT_EQ(update ? update->url : "", c.url.empty() ? "" : "https://example.test/" + c.url);
    }
}

}  // namespace
