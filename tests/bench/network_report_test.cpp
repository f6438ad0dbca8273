// The network bench's verdict: a missed target is a failed run (exit status 3), as with the other
// benches, never a success with OVER in its output.
#include "bench/NetworkReport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

namespace {

// Every target met: a quick start, quick page calls, every entry delivered once.
bench::NetworkFigures metFigures() {
    // Baseline in which every target is met; each case changes one figure away from it.
    bench::NetworkFigures figures;
    figures.shown = 0.8;
    figures.calls = {{"tick", {0.004, 0.005, 0.006}}, {"sign-in", {0.010, 0.012, 0.020}}};
    figures.exited = 0.5;
    figures.dropTicks = 30;
    // Equal earned and arrived counts are the met case. 2900 arrived reads as SHORT and 3100 as
    // duplicates.
    figures.earned = 3000;
    figures.arrived = 3000;
    figures.posts = 30;
    figures.sentAgain = 10;
    return figures;
}

struct Report {
    int status = -1;
    std::string text;
};

Report report(const bench::NetworkFigures& figures) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // open_memstream writes into a buffer it mallocs. buffer and size are final only after fclose,
    // so the text is copied after closing and the buffer is then freed here.
    std::FILE* out = open_memstream(&buffer, &size);
    Report result;
    result.status = bench::reportNetwork(out, figures);
    std::fclose(out);
    result.text.assign(buffer, size);
    std::free(buffer);
    return result;
}

// The line that begins with the figure's name.
std::string lineOf(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name, 0) == 0) return line;
    return {};
}

struct Case {
    const char* name;
    std::function<void(bench::NetworkFigures&)> change;
    const char* figure;   // the line that shows the verdict
    const char* verdict;  // how it ends
    int status;
};

class NetworkReportTest : public ::testing::TestWithParam<Case> {};

TEST_P(NetworkReportTest, ExitStatusFollowsTheTargets) {
    const Case& c = GetParam();
    auto figures = metFigures();
    // AllMet has no change, so it checks the baseline itself.
    if (c.change) c.change(figures);
    const Report result = report(figures);
    const std::string line = lineOf(result.text, c.figure);
    ASSERT_FALSE(line.empty()) << result.text;
    EXPECT_TRUE(line.ends_with(c.verdict)) << line;
    EXPECT_EQ(result.status, c.status) << result.text;
    // The summary must agree with the status: "all targets met" only for 0, "some targets missed"
    // otherwise.
    EXPECT_NE(result.text.find(c.status == 0 ? "all targets met" : "some targets missed"), std::string::npos)
        << result.text;
}

// Each case name becomes the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Targets, NetworkReportTest,
    ::testing::Values(
        Case{"AllMet", nullptr, "start to popover shown", "ok", 0},
        Case{"SlowStart", [](auto& f) { f.shown = 2.5; }, "start to popover shown", "OVER", 3},
        Case{"SlowMedian",
             [](auto& f) {
                 // Every call is set to 0.2 seconds, so the median itself is over, not just one
                 // outlier as in OneSlowCall.
                 for (auto& [name, list] : f.calls)
                     for (double& seconds : list) seconds = 0.2;
             },
             "page call, median", "OVER", 3},
        Case{"OneSlowCall", [](auto& f) { f.calls["sign-in"].back() = 0.15; }, "page call, slowest", "OVER", 3},
        Case{"NoCallMeasured", [](auto& f) { f.calls.clear(); }, "page call, median", "OVER", 3},
        Case{"EntriesShort", [](auto& f) { f.arrived = 2900; }, "earned entries that reached", "SHORT", 3},
        Case{"EntriesTwice", [](auto& f) { f.arrived = 3100; }, "duplicate entries", "OVER", 3}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
