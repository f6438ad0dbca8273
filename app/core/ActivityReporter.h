#pragma once

#include "common/ActivityReporter.h"

#include <optional>
#include <string>

namespace app {

// The product's activity reporter: its pings also name the partner of the signed-in user.
class ActivityReporter : public common::ActivityReporter {
  public:
    ActivityReporter(common::ActivityReporterParams params, std::shared_ptr<common::ActivityApi> api);
    // With a timer, stopwatch and connectivity test of the caller's.
    ActivityReporter(common::ActivityReporterParams params, std::shared_ptr<common::ActivityApi> api,
                     std::shared_ptr<common::Timer> timer, std::shared_ptr<ActiveStopwatch> stopwatch,
                     ConnectivityTest connected);
    ~ActivityReporter() override;

    // Main thread. Without a value the partner is left out of the pings.
    void setPartnerName(const std::optional<std::string>& name);

  private:
    std::string key = "partnerName";
};

}  // namespace app
