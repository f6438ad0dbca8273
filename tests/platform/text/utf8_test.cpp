/*
 * Checks the conversions between wide strings and UTF-8: toUtf8 encoding, toWide decoding with
 * replacement characters for invalid input, characterCount agreeing with the decoded length, and
 * prefixWithin giving the byte length of the longest prefix that keeps whole characters. Each test
 * runs a table of cases through one loop.
 */
#include "platform/text/Utf8.h"

#include <gtest/gtest.h>

namespace {

using platform::text::toUtf8;
using platform::text::toWide;

// Wide values that are not Unicode scalars, such as a lone surrogate unit or a value past
// U+10FFFF, each become one replacement character, which is three bytes in UTF-8.
TEST(Utf8Test, EncodesEveryCharacterAndReplacesNonScalars) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"plain", "plain"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},  // NUL is a character here
        {L"\u00e9\u20ac\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xEF\xBF\xBD"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf8(c.wide), c.utf8);
}

TEST(Utf8Test, DecodesAndReplacesEachMaximalInvalidPart) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"\xC3\xA9\xF0\x9F\x98\x80", L"\u00e9\U0001F600"},
        {"\xE2\x82", L"\uFFFD"},  // a cut sequence is one replacement
        {"\xE2\x82x", L"\uFFFDx"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toWide(c.utf8), c.wide) << testing::PrintToString(c.utf8);
        // characterCount must equal the decoded length, so it counts each invalid part the same
        // way toWide replaces it.
        EXPECT_EQ(platform::text::characterCount(c.utf8), c.wide.size()) << testing::PrintToString(c.utf8);
    }
}

// The result is a byte length. For example, two euro signs (6 bytes) within 5 give 3, because the
// second sign would end at byte 6, and a four-byte character within 3 gives 0.
TEST(Utf8Test, APrefixWithinABoundNeverSplitsACharacter) {
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::size_t length;
    };
    const std::string euro = "\xE2\x82\xAC";
    const Case cases[] = {
        {"abc", 5, 3},
        {"abc", 3, 3},
        {"abc", 2, 2},
        {"abc", 0, 0},
        {"a" + euro, 1, 1},
        {"a" + euro, 2, 1},
        {"a" + euro, 3, 1},
        {"a" + euro, 4, 4},
        {euro + euro, 5, 3},
        {"\xF0\x9F\x98\x80z", 3, 0},
        // Invalid bytes are characters of their own (one replacement each): a cut may fall after any.
        {"\xFF\xFF\xFF", 2, 2},
        {"a\xE2\x82", 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::text::prefixWithin(c.text, c.maxBytes), c.length)
            << testing::PrintToString(c.text) << " within " << c.maxBytes;
}

}  // namespace
