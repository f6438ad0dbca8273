/*
 * Tests the chart data providers for CPU, GPU, memory and network. Each one asks a node for
 * statistics over a period, waits for the callback's JSON reply, and returns a compact chart
 * description with time labels, two datasets (the device's first, the product's second), an axis
 * maximum and a step count. FakeNode lets each test script what happens when it is asked, records
 * the periods and request contexts, and can replay an answer later under any context.
 * FakeConfiguration supplies the product name and the two colours. The tests cover each provider's
 * conversion, labels per period, malformed and too deeply nested replies, the wait bound, answers
 * from other threads, duplicate and late answers, and a real TolvaneNode driven through the
 * TolvaneTest hooks.
 */
#include "common/ChartDataProvider.h"
#include "common/CpuUsageDataProvider.h"
#include "common/GpuUsageDataProvider.h"
#include "common/MemUsageDataProvider.h"
#include "common/NetUsageDataProvider.h"
#include "common/TolvaneNode.h"

#include "platform/tolvane/TolvaneTest.h"
#include "tests/support/LogCapture.h"
#include "utils/System.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using common::ChartPeriod;
using nlohmann::json;
using platform::log::Severity;
using namespace std::chrono_literals;

// Only the product name and the two colours carry values. The narrow name has a non-ASCII letter
// and the wide one does not, so the label shows which one a provider uses.
class FakeConfiguration : public common::IConfigurationProvider {
public:
    std::string productName = "Örbelin";

    std::string getEnvironment() const override { return "test"; }
    std::string getVersion() const override { return "1.0"; }
    std::wstring getVersionW() const override { return L"1.0"; }
    std::string getProductName() const override { return productName; }
    std::wstring getProductNameW() const override { return L"Orbelin"; }
    std::string getWebsiteUrl() const override { return {}; }
    std::wstring getProductGuid() const override { return {}; }
    std::string getProductId() const override { return {}; }
    std::string getFeedbackUrl() const override { return {}; }
    std::string getSupportUrl() const override { return {}; }
    std::wstring getModulePath() const override { return {}; }
    std::wstring getDataPath() const override { return {}; }
    std::wstring getSettingsPath() const override { return {}; }
    std::wstring getLogPath() const override { return {}; }
    std::string getBaseUrl() const override { return {}; }
    std::string getApiKey() const override { return {}; }
    std::string getPrimaryColor() const override { return "#5d45dc"; }
    std::string getSecondaryColor() const override { return "#d1d3d9"; }
    std::string getSdkKey() const override { return {}; }
    std::string getTrackingId() const override { return {}; }
    std::string getAppcastUrl() const override { return {}; }
    std::string getUpdatePublicKey() const override { return {}; }
    std::string getUpdateRegistryKey() const override { return {}; }
    bool isCrashReportConsentGiven() const override { return false; }
    std::wstring getCrashDumpPath() const override { return {}; }
    std::wstring getCrashHandlerPath() const override { return {}; }
    std::string getCrashReportDsn() const override { return {}; }
    std::string getCrashReportSourceName() const override { return {}; }
    void applyDistributionMatch(const common::DistributionMatchResult&) override {}
    json serialize() const override { return json::object(); }
    void deserialize(const json&) override {}
    std::string getDistId() const override { return {}; }
    void loadPartners() override {}
};

// A node whose answers the test scripts: what it does when asked, and late answers by hand.
class FakeNode : public common::TolvaneNodeBase {
public:
    // Runs when the provider asks; gets the callback and context of this request.
    std::function<void(common::StatisticsCallback, void*)> onAsk;
    // One entry per request, in order; tests compare them to tell requests apart.
    std::vector<void*> contexts;
    // Kept so answer() can call back after the request has returned.
    common::StatisticsCallback lastCallback = nullptr;
    // Periods as the provider passed them, recorded as ints so values outside the named ones can
    // be checked.
    std::vector<int> periods;

    void initialize(const std::string&, bool, common::NodeInitializedCallback) override {}
    bool isAvailable() const override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool isStartRequested() const override { return true; }
    bool isRunning() const override { return true; }
    // The request is recorded before onAsk runs, so the record exists even when onAsk answers at
    // once.
    void getComputationStatistics(ChartPeriod period, common::StatisticsCallback callback, void* context) override {
        periods.push_back(static_cast<int>(period));
        contexts.push_back(context);
        lastCallback = callback;
        if (onAsk) onAsk(callback, context);
    }

    // Sends the text through the most recent callback with any context, including a stale or null
    // one; at least one request must have been made first.
    void answer(void* context, const std::string& text) const { lastCallback(text.data(), text.size(), context); }
};

// Copies the text into the lambda so it outlives the caller, and answers during the request
// itself.
void answerWith(FakeNode& node, std::string text) {
    node.onAsk = [text](common::StatisticsCallback callback, void* context) {
        callback(text.data(), text.size(), context);
    };
}

// Builds a timestamp from local time with tm_isdst at -1 so mktime chooses daylight saving. The
// labels are then expected in local time whatever the time zone; t0 gives "07:05".
std::int64_t localTime(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

class ChartDataProviderTest : public ::testing::Test {
protected:
    // Resetting on both sides keeps TolvaneTest delays and repeats from leaking between tests.
    void SetUp() override { TolvaneTestReset(); }
    void TearDown() override { TolvaneTestReset(); }

    template <typename Provider>
    json chart(std::string reply, ChartPeriod period = ChartPeriod::Hour) {
        answerWith(*node, std::move(reply));
        Provider provider(configuration, node);
        const auto text = provider.getData(period);
        EXPECT_FALSE(text.empty());
        // Returns early so an empty result fails the test without json::parse throwing.
        if (text.empty()) return json();
        EXPECT_EQ(text, json::parse(text).dump()) << "compact, keys in order";
        return json::parse(text);
    }

    // Dataset 0 is the device series and dataset 1 is the product series.
    static std::vector<double> values(const json& description, int dataset) {
        return description.at("data").at("datasets").at(dataset).at("data").get<std::vector<double>>();
    }

    std::shared_ptr<FakeConfiguration> configuration = std::make_shared<FakeConfiguration>();
    std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
    const std::int64_t t0 = localTime(2026, 4, 5, 7, 5);
};

TEST_F(ChartDataProviderTest, DescriptionHasTheDeviceDatasetFirst) {
    const auto description = chart<common::CpuUsageDataProvider>(
        "[{\"timestamp\":" + std::to_string(t0) + ",\"cpuUsage\":30,\"totalCpuUsage\":45}]");
    // The CPU axis runs from 0 to 100 in 4 steps.
    EXPECT_EQ(description.at("unitsMaxValue"), 100);
    EXPECT_EQ(description.at("unitsStepCount"), 4);
    EXPECT_EQ(description.at("data").at("labels"), json::array({"07:05"}));
    const auto& datasets = description.at("data").at("datasets");
    ASSERT_EQ(datasets.size(), 2u);
    // The device value is 15, the total 45 minus the product's 30, drawn in the secondary colour.
    EXPECT_EQ(datasets[0], json::parse(R"({"backgroundColor":"#d1d3d9","borderColor":"#d1d3d9","borderWidth":0,
                                          "data":[15.0],"label":"Your device","pointRadius":0})"));
    EXPECT_EQ(datasets[1], json::parse(R"({"backgroundColor":"#5d45dc","borderColor":"#5d45dc","borderWidth":0,
                                          "data":[30.0],"label":"Örbelin","pointRadius":0})"));
}

// The label uses the UTF-8 product name, not the wide one.
TEST_F(ChartDataProviderTest, ProductNameIsWrittenAsUtf8) {
    answerWith(*node, "[]");
    common::CpuUsageDataProvider provider(configuration, node);
    EXPECT_NE(provider.getData(ChartPeriod::Hour).find("\"label\":\"Örbelin\""), std::string::npos);
}

TEST_F(ChartDataProviderTest, EmptyReplyGivesEmptySeries) {
    const auto description = chart<common::NetUsageDataProvider>("[]");
    EXPECT_TRUE(description.at("data").at("labels").empty());
    EXPECT_TRUE(values(description, 0).empty());
    EXPECT_TRUE(values(description, 1).empty());
    // With no values yet, the network axis maximum is 0.
    EXPECT_EQ(description.at("unitsMaxValue"), 0);
}

TEST_F(ChartDataProviderTest, CpuDeviceSeriesIsTheDistanceFromTheTotal) {
    const auto t = std::to_string(t0);
    const auto description = chart<common::CpuUsageDataProvider>(
        "[{\"timestamp\":" + t + ",\"cpuUsage\":30,\"totalCpuUsage\":45},"
        "{\"timestamp\":" + t + ",\"cpuUsage\":30.0,\"totalCpuUsage\":20}]");
    // The second point has total 20 under the product's 30 and still gives 10, the distance rather
    // than a negative value.
    EXPECT_EQ(values(description, 0), (std::vector<double>{15, 10}));
    EXPECT_EQ(values(description, 1), (std::vector<double>{30, 30}));
}

TEST_F(ChartDataProviderTest, GpuLoadIsLimitedToTheWholeDevice) {
    const auto t = std::to_string(t0);
    const auto description = chart<common::GpuUsageDataProvider>(
        "[{\"timestamp\":" + t + ",\"gpuUsedTotal\":1.7},{\"timestamp\":" + t + ",\"gpuUsedTotal\":-0.2},"
        "{\"timestamp\":" + t + ",\"gpuUsedTotal\":0.25}]");
    // GPU fractions are scaled by 100 and held to 0–100: 1.7 gives 100, −0.2 gives 0, 0.25 gives
    // 25; the product series is all zeros.
    EXPECT_EQ(values(description, 0), (std::vector<double>{100, 0, 25}));
    EXPECT_EQ(values(description, 1), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(description.at("unitsMaxValue"), 100);
}

TEST_F(ChartDataProviderTest, MemoryIsChartedInGib) {
    const auto description = chart<common::MemUsageDataProvider>(
        "[{\"timestamp\":" + std::to_string(t0) + ",\"memoryUsage\":1610612736,\"totalMemoryUsage\":4294967296}]");
    // 1610612736 bytes is 1.5 GiB for the product; the device gets 4 GiB − 1.5 = 2.5. The axis is
    // the machine's total RAM.
    EXPECT_EQ(values(description, 1), (std::vector<double>{1.5}));
    EXPECT_EQ(values(description, 0), (std::vector<double>{2.5}));
    EXPECT_EQ(description.at("unitsMaxValue"), utils::getTotalRamGb());
}

TEST_F(ChartDataProviderTest, NetworkAxisFollowsTheLastAnswerWithValues) {
    const auto t = std::to_string(t0);
    // One provider serves all three requests, so the axis it keeps carries from one answer to the
    // next.
    common::NetUsageDataProvider provider(configuration, node);
    answerWith(*node, "[{\"timestamp\":" + t + ",\"networkTraffic\":1536},{\"timestamp\":" + t +
                          ",\"networkTraffic\":4096000},{\"timestamp\":" + t + ",\"networkTraffic\":-5}]");
    auto description = json::parse(provider.getData(ChartPeriod::Hour));
    // Traffic is divided by 1024 and cut to a whole number: 1536 gives 1, 4096000 gives 4000, and
    // −5 gives 0. The device series stays at zero.
    EXPECT_EQ(values(description, 1), (std::vector<double>{1, 4000, 0}));
    EXPECT_EQ(values(description, 0), (std::vector<double>{0, 0, 0}));
    // The maximum here is 8000 against a largest value of 4000.
    EXPECT_EQ(description.at("unitsMaxValue"), 8000);

    answerWith(*node, "[]");
    description = json::parse(provider.getData(ChartPeriod::Hour));
    EXPECT_EQ(description.at("unitsMaxValue"), 8000) << "an answer without values keeps the axis";

    // 1e18 bytes would put the axis past the int range, so it is expected to stop at 2147483647.
    answerWith(*node, "[{\"timestamp\":" + t + ",\"networkTraffic\":1e18}]");
    description = json::parse(provider.getData(ChartPeriod::Hour));
    EXPECT_EQ(description.at("unitsMaxValue"), 2147483647) << "the axis saturates instead of overflowing";
}

// The period is an int so cases can use values outside the named periods.
struct LabelCase {
    int period;
    int hour;
    const char* label;
};

class ChartLabelTest : public ChartDataProviderTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(ChartLabelTest, LabelsFollowThePeriod) {
    const auto time = localTime(2026, 4, 5, GetParam().hour, 5);
    const auto description = chart<common::GpuUsageDataProvider>(
        "[{\"timestamp\":" + std::to_string(time) + ",\"gpuUsedTotal\":0}]", static_cast<ChartPeriod>(GetParam().period));
    EXPECT_EQ(description.at("data").at("labels"), json::array({GetParam().label}));
    // The node must receive the period unchanged, even one outside the named values.
    EXPECT_EQ(node->periods.back(), GetParam().period);
}

// Period 1 gives hours and minutes on a 12-hour clock (hour 19 gives "07:05", 12 stays "12:05").
// Period 2 zeroes the minutes, 3 gives the weekday, 4 gives day/month, and 5 gives the month.
// Periods 7 and 0 fall back to the hour format.
INSTANTIATE_TEST_SUITE_P(Periods, ChartLabelTest,
                         ::testing::Values(LabelCase{1, 7, "07:05"}, LabelCase{1, 19, "07:05"},
                                           LabelCase{2, 7, "07:00"}, LabelCase{3, 7, "Sun"},
                                           LabelCase{4, 7, "05/04"}, LabelCase{5, 7, "Apr"},
                                           LabelCase{7, 7, "07:05"}, LabelCase{0, 12, "12:05"}));

TEST(ChartPeriodTest, NamesOfThePeriods) {
    EXPECT_EQ(common::PeriodToString(ChartPeriod::Day), "Day");
    EXPECT_EQ(common::PeriodToString(ChartPeriod::Week), "Week");
    EXPECT_EQ(common::PeriodToString(ChartPeriod::Month), "Month");
    EXPECT_EQ(common::PeriodToString(ChartPeriod::Year), "Year");
    EXPECT_EQ(common::PeriodToString(ChartPeriod::Hour), "Hour");
    // A value outside the named periods is named "Hour".
    EXPECT_EQ(common::PeriodToString(static_cast<ChartPeriod>(7)), "Hour");
}

TEST_F(ChartDataProviderTest, BadRepliesGiveNoChart) {
    const auto t = std::to_string(t0);
    // Each reply fails differently: not JSON, an object instead of an array, a point that is not
    // an object, a string or a boolean value, a missing field, a text timestamp, and a timestamp
    // out of range. Each one gives no chart and exactly one record, and none of them is a timeout
    // because an answer did arrive.
    for (const std::string& reply : std::vector<std::string>{"not json", "{\"timestamp\":1}", "[1]", "[{\"timestamp\":" + t + ",\"cpuUsage\":\"30\",\"totalCpuUsage\":1}]",
          "[{\"timestamp\":" + t + ",\"cpuUsage\":true,\"totalCpuUsage\":1}]",
          "[{\"timestamp\":" + t + ",\"totalCpuUsage\":1}]", "[{\"timestamp\":\"noon\",\"cpuUsage\":1,\"totalCpuUsage\":1}]",
          "[{\"timestamp\":1e300,\"cpuUsage\":1,\"totalCpuUsage\":1}]"}) {
        testing_support::LogCapture log;
        answerWith(*node, reply);
        common::CpuUsageDataProvider provider(configuration, node);
        EXPECT_EQ(provider.getData(ChartPeriod::Hour), "") << reply;
        EXPECT_EQ(log.count(), 1u) << reply;
        EXPECT_FALSE(log.contains("timed out")) << reply;
    }
}

// The statistics are read within the readers' nesting bound; beyond it there is no chart and one
// record with the place and the kind, never the reply's text.
TEST_F(ChartDataProviderTest, RepliesAreReadWithinTheNestingBound) {
    const auto t = std::to_string(t0);
    // The array and its point are two levels; "deep" makes the rest.
    const auto reply = [&](std::size_t depth) {
        // With depth 256, 254 arrays are nested under "deep"; together with the outer array and
        // its point that makes 256 levels.
        return "[{\"timestamp\":" + t +
               ",\"cpuUsage\":30,\"totalCpuUsage\":45,\"note\":\"S3cr3t\",\"deep\":" +
               std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]";
    };
    {
        SCOPED_TRACE("256 levels");
        testing_support::LogCapture log;
        // At the bound the reply is read normally and nothing is logged.
        EXPECT_EQ(values(chart<common::CpuUsageDataProvider>(reply(256)), 1), (std::vector<double>{30}));
        EXPECT_EQ(log.count(), 0u);
    }
    {
        SCOPED_TRACE("257 levels");
        testing_support::LogCapture log;
        answerWith(*node, reply(257));
        common::CpuUsageDataProvider provider(configuration, node);
        EXPECT_EQ(provider.getData(ChartPeriod::Hour), "");
        EXPECT_EQ(log.count(), 1u);
        // The record names the key where the nesting went too deep.
        EXPECT_TRUE(log.contains(Severity::error, "JSON nested deeper than 256 levels in \"deep\""));
        // No value from the reply may appear in the log.
        EXPECT_FALSE(log.contains("S3cr3t"));
    }
}

TEST_F(ChartDataProviderTest, NoAnswerEndsAfterTheWaitBound) {
    testing_support::LogCapture log;
    // As the node answers while the SDK is unavailable: at once, without text.
    node->onAsk = [](common::StatisticsCallback callback, void* context) { callback(nullptr, 0, context); };
    common::CpuUsageDataProvider provider(configuration, node);
    // An empty answer does not end the wait, so getData returns only after its bound, expected
    // between 450 ms and 1500 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(provider.getData(ChartPeriod::Hour), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 1500ms);
    EXPECT_TRUE(log.contains(Severity::error, "Failed to get statistic data. Request is timed out"));
}

TEST_F(ChartDataProviderTest, AnswerFromAnotherThreadIsTaken) {
    std::thread sdk;
    node->onAsk = [&](common::StatisticsCallback callback, void* context) {
        // The answer comes 20 ms later from another thread, while the provider is already waiting.
        sdk = std::thread([callback, context, t = t0] {
            std::this_thread::sleep_for(20ms);
            const auto text = "[{\"timestamp\":" + std::to_string(t) + ",\"cpuUsage\":1,\"totalCpuUsage\":3}]";
            callback(text.data(), text.size(), context);
        });
    };
    common::CpuUsageDataProvider provider(configuration, node);
    const auto description = json::parse(provider.getData(ChartPeriod::Hour));
    // Joined only after getData has returned with the answer.
    sdk.join();
    // The device value is 2, the total 3 minus the product's 1.
    EXPECT_EQ(values(description, 0), (std::vector<double>{2}));
}

TEST_F(ChartDataProviderTest, SecondAnswerChangesNothing) {
    const auto first = "[{\"timestamp\":" + std::to_string(t0) + ",\"cpuUsage\":1,\"totalCpuUsage\":3}]";
    // This would give 9 and an extra empty point; only the first answer may count.
    const auto second = "[{\"timestamp\":" + std::to_string(t0) + ",\"cpuUsage\":9,\"totalCpuUsage\":9},{}]";
    node->onAsk = [&](common::StatisticsCallback callback, void* context) {
        callback(first.data(), first.size(), context);
        callback(second.data(), second.size(), context);
    };
    common::CpuUsageDataProvider provider(configuration, node);
    const auto description = json::parse(provider.getData(ChartPeriod::Hour));
    EXPECT_EQ(values(description, 1), (std::vector<double>{1}));
}

TEST_F(ChartDataProviderTest, LateAnswerReachesNeitherALaterRequestNorAGoneProvider) {
    const auto late = "[{\"timestamp\":" + std::to_string(t0) + ",\"cpuUsage\":5,\"totalCpuUsage\":5}]";
    // The fresh node has no onAsk, so the first request gets no answer and times out.
    auto provider = std::make_unique<common::CpuUsageDataProvider>(configuration, node);
    EXPECT_EQ(provider->getData(ChartPeriod::Hour), "");
    ASSERT_EQ(node->contexts.size(), 1u);
    void* firstRequest = node->contexts[0];

    // The second request hears only the first one's answer: it must still time out.
    node->onAsk = [&](common::StatisticsCallback, void*) { node->answer(firstRequest, late); };
    EXPECT_EQ(provider->getData(ChartPeriod::Hour), "");
    void* secondRequest = node->contexts[1];
    // Each request gets its own context, which is how a stale answer is told apart.
    EXPECT_NE(firstRequest, secondRequest);

    // Once the provider is gone, answers under both old contexts and under a null context must
    // return without any effect.
    provider.reset();
    node->answer(firstRequest, late);
    node->answer(secondRequest, late);
    node->answer(nullptr, late);
}

TEST_F(ChartDataProviderTest, RealNodeLateAnswerIsNeutral) {
    testing_support::LogCapture log;
    // A real node driven by the TolvaneTest hooks; WaitIdle returns 1 once the node is idle within
    // the given milliseconds.
    auto realNode = std::make_shared<common::TolvaneNode>();
    realNode->initialize("sdk-key", false, {});
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    ASSERT_TRUE(realNode->isAvailable());

    // Statistics are delayed 700 ms, so the answer arrives after the provider has stopped waiting.
    TolvaneTestSetStatisticsDelayMs(700);
    {
        common::MemUsageDataProvider provider(configuration, realNode);
        EXPECT_EQ(provider.getData(ChartPeriod::Day), "");
        EXPECT_TRUE(log.contains(Severity::error, "Request is timed out"));
        // This request's answer arrives after the provider is gone.
        EXPECT_EQ(provider.getData(ChartPeriod::Day), "");
    }
    // Lets the delayed answers finish before the settings change.
    ASSERT_EQ(TolvaneTestWaitIdle(3000), 1);

    TolvaneTestSetStatisticsDelayMs(0);
    TolvaneTestSetStatisticsRepeat(2);
    common::CpuUsageDataProvider provider(configuration, realNode);
    // The hour period is expected to give 20 points and the month period 31, with labels and
    // device values of equal length.
    for (const auto& [period, points] : {std::pair{ChartPeriod::Hour, 20u}, std::pair{ChartPeriod::Month, 31u}}) {
        const auto text = provider.getData(period);
        ASSERT_FALSE(text.empty());
        const auto description = json::parse(text);
        EXPECT_EQ(description.at("data").at("labels").size(), points);
        EXPECT_EQ(values(description, 0).size(), points);
    }
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
}

}  // namespace
