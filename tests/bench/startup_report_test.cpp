// orbelin-bench's start target: a start that never showed its page is a missed target (exit
// status 3), never a start left out of the median.
#include "bench/StartupReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct StartVerdict {
    bool met = false;
    std::string text;
};

StartVerdict judge(const std::vector<double>& program, const std::vector<double>& page) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    StartVerdict result;
    result.met = bench::reportStartTarget(out, program, page, 1.05);
    std::fclose(out);
    result.text.assign(buffer, size);
    std::free(buffer);
    return result;
}

struct StartCase {
    const char* name;
    std::vector<double> program, page;
    const char* verdict;  // how the target's line ends
    const char* named;    // the line below it, naming the starts that never showed
    bool met;
};

class StartupReportTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartupReportTest, TheStartTargetCountsEveryStart) {
    const StartCase& c = GetParam();
    const StartVerdict result = judge(c.program, c.page);
    const std::string first = result.text.substr(0, result.text.find('\n'));
    EXPECT_EQ(first.rfind("start to page shown, median (s)", 0), 0u) << result.text;
    EXPECT_TRUE(first.ends_with(c.verdict)) << result.text;
    const std::string rest = result.text.substr(first.size() + 1);
    EXPECT_EQ(rest, *c.named ? std::string(c.named) + "\n" : "") << result.text;
    EXPECT_EQ(result.met, c.met) << result.text;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartupReportTest,
    ::testing::Values(StartCase{"Within", {1.20, 1.00, 1.10}, {1.10, 1.05, 1.15}, "ok", "", true},
                      StartCase{"Slower", {1.30, 1.25, 1.40}, {1.10, 1.05, 1.15}, "OVER", "", false},
                      // The two that showed have a median within the target: the third must still count.
                      StartCase{"ProgramStartNeverShown",
                                {31.09, 37.42, NAN},
                                {33.0, 36.0, 38.0},
                                "NOT SHOWN",
                                "  never shown: program start 3 of 3",
                                false},
                      StartCase{"PageStartNeverShown",
                                {1.00, 1.00, 1.00},
                                {NAN, 1.00, 1.00},
                                "NOT SHOWN",
                                "  never shown: page start 1 of 3",
                                false},
                      StartCase{"NoneShown",
                                {NAN},
                                {NAN},
                                "NOT SHOWN",
                                "  never shown: program start 1 of 1, page start 1 of 1",
                                false}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

}  // namespace
