/*
 * Table-driven tests for the text helpers: wide and UTF-8 conversion including how invalid input
 * is replaced, white-space trimming, splitting on a delimiter, version comparison, and HTTPS URL
 * detection. Each row pairs an input with its expected result, and a failing row prints its input.
 */
#include "utils/Text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Text, ToUtf8) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    // Output stops at the first NUL, and a code point that is not a valid scalar becomes the same
    // three-byte replacement sequence.
    const Case cases[] = {
        {L"", ""},
        {L"plain", "plain"},
        {L"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},  // astral: one wchar_t, four bytes
        {L"front\0back"s, "front"},           // ends at the first NUL
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},   // lone surrogate
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xef\xbf\xbd"},  // beyond Unicode
    };
    for (const auto& c : cases) EXPECT_EQ(c.utf8, utils::toUtf8(c.wide));
}

TEST(Text, ToWide) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    // Unlike toUtf8, every byte is converted, including NUL. A truncated sequence gives one
    // replacement character, while each byte of an overlong, surrogate or out-of-range form gives
    // its own.
    const Case cases[] = {
        {"", L""},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xf0\x9f\x98\x80!", L"\U0001F600!"},
        {"a\0b"s, L"a\0b"s},                   // every byte of the input is converted
        {"a\xff" "b", L"a\uFFFDb"},            // invalid byte
        {"\xc3", L"\uFFFD"},                   // truncated sequence
        {"\xe2\x82" "x", L"\uFFFDx"},          // truncated in the middle: one replacement
        {"\xc0\xaf", L"\uFFFD\uFFFD"},         // overlong form
        {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(c.wide, utils::toWide(c.utf8)) << c.utf8;
}

TEST(Text, RoundTripKeepsEveryScalar) {
    std::wstring all;
    // Every seventh value below 0x11000 is sampled, surrogates are skipped, and the highest scalar
    // is added, so the round trip covers one-, two-, three- and four-byte forms.
    for (wchar_t c = 1; c < 0x11000; c += 7) {
        if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
    }
    all += L"\U0010FFFF";
    EXPECT_EQ(all, utils::toWide(utils::toUtf8(all)));
}

TEST(Text, Trim) {
    struct Case {
        std::string text, left, right, both;
    };
    // Only the C white-space characters are removed, from the chosen side or sides.
    const Case cases[] = {
        {"", "", "", ""},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {" \t\n\v\f\rx\r\n", "x\r\n", " \t\n\v\f\rx", "x"},
        {" \t ", "", "", ""},
        {"\xc2\xa0x", "\xc2\xa0x", "\xc2\xa0x", "\xc2\xa0x"},  // no-break space is not C white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.left, utils::trimLeft(c.text));
        EXPECT_EQ(c.right, utils::trimRight(c.text));
        EXPECT_EQ(c.both, utils::trim(c.text));
    }
    EXPECT_EQ(L"x y", utils::trim(std::wstring(L"\t x y \n")));
    // The wide overload likewise leaves non-C white space in place.
    EXPECT_EQ(L"\u3000x", utils::trim(std::wstring(L"\u3000x ")));
}

TEST(Text, Split) {
    using Pieces = std::vector<std::string>;
    struct Case {
        std::string text, delimiter;
        Pieces pieces;
    };
    // Empty pieces are dropped, so leading, trailing and repeated delimiters give nothing. A text
    // with no match, including any text with an empty delimiter, comes back whole unless it is
    // empty.
    const Case cases[] = {
        {"1234-5678", "-", {"1234", "5678"}},
        {"--", "-", {}},
        {"a,,b", ",", {"a", "b"}},
        {",a,b,", ",", {"a", "b"}},
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {"a::b::::c", "::", {"a", "b", "c"}},
        {"a:b", "::", {"a:b"}},
        {"abc", "", {"abc"}},  // an empty delimiter never matches
        {"", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pieces, utils::split(c.text, c.delimiter)) << c.text << " / " << c.delimiter;
}

TEST(Text, CompareVersions) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Components compare by number, so 0.9.6 is below 0.10.0 and 1.02 below 1.10. When one version
    // is a prefix of the other, the longer one is greater, even with a trailing zero.
    const Case cases[] = {
        {"0.17.0", "0.17.1", -1},
        {"0.9.6", "0.10.0", -1},
        {"0.17.0", "0.17", 1},
        {"0.17.0", "0.17.0", 0},
        {"", "1", -1},
        {"1", "", 1},
        {"", "", 0},
        {"1.2", "1.2.1", -1},
        {"1.2.0", "1.2", 1},
        {"10.0", "9.9", 1},
        {"1.10", "1.9", 1},
        {"1.a", "1.b", -1},
        {"2.0", "1.9.9", 1},
        {"1.2", "1.3.0", -1},
        {"1.3", "1.2.0", 1},  // a difference found at the last component decides
        {"1.02", "1.10", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, utils::compareVersions(c.a, c.b)) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result.
        EXPECT_EQ(-c.result, utils::compareVersions(c.b, c.a)) << c.b << " vs " << c.a;
    }
}

TEST(Text, IsHttpsUrl) {
    struct Case {
        const char* url;
        bool https;
    };
    // The scheme matches regardless of case but must start the text, be followed by "//", and have
    // a host after it.
    for (const Case c : {Case{"https://api.example/x", true}, Case{"HTTPS://API.EXAMPLE", true},
                         Case{"HtTpS://h", true}, Case{"https://", false}, Case{"http://api.example", false},
                         Case{"https:/api.example", false}, Case{" https://api.example", false},
                         Case{"ftp://api.example", false}, Case{"api.example", false}, Case{"", false}}) {
        EXPECT_EQ(utils::isHttpsUrl(c.url), c.https) << c.url;
    }
}

}  // namespace
