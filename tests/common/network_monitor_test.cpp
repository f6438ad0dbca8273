/*
 * Checks that only full connectivity counts as being on the internet, by feeding each connectivity
 * answer through a monitor that returns a fixed value. It also checks that the system monitor
 * gives the same answer on a worker thread as on the calling thread.
 */
#include "common/NetworkMonitor.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Returns whatever answer it was built with, so isConnectedToInternet's conversion can be tested
// without a real network.
class FixedMonitor : public common::INetworkMonitor {
  public:
    explicit FixedMonitor(std::optional<common::NetworkConnectivity> answer_) : answer(answer_) {}
    std::optional<common::NetworkConnectivity> connectivity() override { return answer; }
    std::optional<common::NetworkConnectivity> answer;
};

TEST(NetworkMonitorTest, OnlyFullConnectivityIsTheInternet) {
    using common::NetworkConnectivity;
    const std::pair<std::optional<NetworkConnectivity>, bool> cases[] = {
        {NetworkConnectivity::full, true},
        {NetworkConnectivity::portal, false},
        {NetworkConnectivity::limited, false},
        {NetworkConnectivity::local, false},
        {std::nullopt, false},
    };
    for (const auto& [answer, connected] : cases) {
        FixedMonitor monitor(answer);
        EXPECT_EQ(common::isConnectedToInternet(monitor), connected);
    }
}

TEST(NetworkMonitorTest, SystemMonitorAnswersOnAnyThread) {
    const bool onMain = common::isConnectedToInternet();
    // Starts opposite to onMain, so the comparison fails if the worker never writes.
    bool onOther = !onMain;
    std::thread worker([&] { onOther = common::isConnectedToInternet(); });
    worker.join();
    EXPECT_EQ(onOther, onMain);
    common::GioNetworkMonitor monitor;
    EXPECT_TRUE(monitor.connectivity().has_value());
}

}  // namespace
