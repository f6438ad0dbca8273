/*
 * Checks http::bodyForLog, which shortens a body for the log: with a limit of 8 bytes, a longer
 * body keeps at most 8 bytes plus "...", never splits a two-byte character, and turns each line
 * break, "\r\n" included, into one space.
 */
#include "http/BodyForLog.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string body;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class BodyForLogTest : public ::testing::TestWithParam<Case> {};

TEST_P(BodyForLogTest, CutsAndFlattens) {
    EXPECT_EQ(http::bodyForLog(GetParam().body, 8), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BodyForLogTest,
                         ::testing::Values(Case{"Short", "{\"a\":1}", "{\"a\":1}"},
                                           Case{"LineBreaks", "a\r\nb\nc\rd", "a b c d"},
                                           Case{"Long", "0123456789", "01234567..."},
                                           // "é" is two bytes at 7 and 8: the cut falls before it.
                                           Case{"NoSplitCharacter", "abcdefg\xC3\xA9z", "abcdefg..."},
                                           Case{"BreakAfterCut", "01234567\n", "01234567..."}),
                         [](const ::testing::TestParamInfo<Case>& testCase) {
                             return std::string(testCase.param.name);
                         });

TEST(BodyForLog, DefaultLimitIsOneKibibyte) {
    // The cut applies only above the limit: 2000 bytes become 1024 plus "...", while exactly 1024
    // bytes come back unchanged.
    EXPECT_EQ(http::bodyForLog(std::string(2000, 'x')), std::string(1024, 'x').append("..."));
    EXPECT_EQ(http::bodyForLog(std::string(1024, 'x')), std::string(1024, 'x'));
}

}  // namespace
