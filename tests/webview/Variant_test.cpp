/*
 * Tests the conversion between the page's JSON argument lists and Variant values. Lists come back
 * reversed, integers within 32 bits become i4 and larger ones r8, and nulls, arrays and objects
 * become empty. It also checks the typed argument readers and the JSON results the page receives.
 * It checks that script literals stay a single token and read back intact, and that only plain
 * identifiers pass as function names.
 */
#include "webview/Variant.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace webview;

namespace {

TEST(VariantTest, JsonArgumentsBecomeHandlerKindsLastFirst) {
    // The list probes the 32-bit edges: -2147483648 still fits an i4, while 2147483648 is one past
    // the maximum and becomes an r8. Index 8 holds the first JSON element because the list is
    // reversed.
    const auto args = argumentsFromJson(R"([7, -2147483648, 2147483648, 1.5, true, "tëxt", null, [1], {"a":1}])");
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 9u);
    EXPECT_EQ((*args)[8], Variant::i4(7));
    EXPECT_EQ((*args)[7], Variant::i4(-2147483647 - 1));
    EXPECT_EQ((*args)[6], Variant::r8(2147483648.0));
    EXPECT_EQ((*args)[5], Variant::r8(1.5));
    EXPECT_EQ((*args)[4], Variant::flag(true));
    EXPECT_EQ((*args)[3], Variant::text(L"tëxt"));
    // null, the nested array and the object all become empty variants instead of failing the whole
    // list.
    EXPECT_TRUE((*args)[2].isEmpty());
    EXPECT_TRUE((*args)[1].isEmpty());
    EXPECT_TRUE((*args)[0].isEmpty());
}

TEST(VariantTest, OnlyAJsonArrayIsAnArgumentList) {
    // Empty input, a non-array and truncated JSON all give no list, while an empty array is a
    // valid list of zero.
    EXPECT_FALSE(argumentsFromJson(""));
    EXPECT_FALSE(argumentsFromJson("{}"));
    EXPECT_FALSE(argumentsFromJson("[1,"));
    EXPECT_EQ(argumentsFromJson("[]")->size(), 0u);
}

// The page's arguments are read within the readers' nesting bound of 256 levels, the list included.
TEST(VariantTest, ArgumentsAreReadWithinTheNestingBound) {
    const auto nested = [](std::size_t levels) {
        // nested(256) is the outer list plus 255 bracket pairs, making exactly 256 levels,
        // followed by 7. Reversed, [0] is the 7 and [1] the emptied array.
        return "[" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + ", 7]";
    };
    const auto atBound = argumentsFromJson(nested(256));
    ASSERT_TRUE(atBound);
    ASSERT_EQ(atBound->size(), 2u);
    EXPECT_EQ((*atBound)[0], Variant::i4(7));
    EXPECT_TRUE((*atBound)[1].isEmpty());
    EXPECT_FALSE(argumentsFromJson(nested(257)));
    // At 300000 levels the input must still be refused, showing the bound holds far beyond 257.
    EXPECT_FALSE(argumentsFromJson(nested(300000)));
}

TEST(VariantTest, ArgumentReadersAnswerOnlyTheirKind) {
    const Arguments args = {Variant::text(L"x"), Variant::i4(5), Variant::flag(false)};
    // Each reader answers only for its own kind at an index inside the list. Index 3 is past the
    // end of this three-element list, and the text at index 0 is not read as an int.
    EXPECT_EQ(intArgument(args, 1), 5);
    EXPECT_EQ(intArgument(args, 0), std::nullopt);
    EXPECT_EQ(intArgument(args, 3), std::nullopt);
    EXPECT_EQ(flagArgument(args, 2), false);
    EXPECT_EQ(flagArgument(args, 1), std::nullopt);
    ASSERT_NE(textArgument(args, 0), nullptr);
    EXPECT_EQ(*textArgument(args, 0), L"x");
    EXPECT_EQ(utf8Argument(args, 1), std::nullopt);
    // 4000000000 exceeds the int32 maximum, so asInt32 answers nothing instead of a wrapped value.
    EXPECT_EQ(Variant::ui4(4000000000u).asInt32(), std::nullopt);
}

TEST(VariantTest, ResultsAsThePageReadsThem) {
    const struct {
        Variant value;
        std::string json;
    } cases[] = {
        {Variant(), ""},
        {Variant::flag(true), "true"},
        {Variant::flag(false), "false"},
        {Variant::integer(-3), "-3"},
        {Variant::r8(2.25), "2.25"},
        {Variant::r4(1.25f), "1.25"},
        {Variant::ui4(4000000000u), "4000000000"},
        {Variant::text(L"{\"a\":1}"), R"("{\"a\":1}")"},
        {Variant::text(L"ünï"), "\"ünï\""},
    };
    for (const auto& c : cases) EXPECT_EQ(resultToJson(c.value), c.json);
}

TEST(VariantTest, ScriptLiteralsStayOneTokenAndReadBackIntact) {
    // The text holds each kind of character that could end a script string or element: both
    // quotes, a backslash, line breaks, a closing script tag, a comment opener, U+2028, U+2029 and
    // a control character.
    const std::wstring hostile = L"a\"b'c\\d\ne\r</script><!--&\u2028\u2029\u0001end";
    const std::string literal = toScriptLiteral(Variant::text(hostile));
    for (const char* bad : {"\n", "\r", "</", "<!--", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        EXPECT_EQ(literal.find(bad), std::string::npos) << bad;
    // Parsing the escaped literal as JSON must return the same UTF-8 text, so the escaping loses
    // nothing.
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), *Variant::text(hostile).asUtf8());

    // An empty variant becomes the script word undefined, and the largest unsigned 32-bit value
    // prints as is, not as a negative number.
    EXPECT_EQ(toScriptLiteral(Variant()), "undefined");
    EXPECT_EQ(toScriptLiteral(Variant::flag(true)), "true");
    EXPECT_EQ(toScriptLiteral(Variant::i4(-7)), "-7");
    EXPECT_EQ(toScriptLiteral(Variant::ui4(4294967295u)), "4294967295");
}

TEST(VariantTest, IdentifierCheck) {
    // Identifiers are ASCII letters, digits, underscore and dollar, not starting with a digit.
    // Non-ASCII letters, punctuation, whitespace and empty text are refused.
    for (const char* good : {"f", "_x", "$", "onData2", "A_b$9"}) EXPECT_TRUE(isScriptIdentifier(good)) << good;
    for (const char* bad : {"", "9a", "a.b", "a b", "f()", "a;alert(1)", "ä", "a-b", "a\n"})
        EXPECT_FALSE(isScriptIdentifier(bad)) << bad;
}

}  // namespace
