#pragma once

#include "common/Timer.h"
#include "common/Updater.h"

#include <cstdint>
#include <optional>
#include <string>

namespace common {

// Configures the updater library once, checks hourly, and stops the library at the end. These
// checks, and the one at start, honour a version the user chose to skip; a check the user asks the
// library for offers it again.
class WinSparkleUpdater : public Updater {
public:
  // checkPeriodMs: the hourly check's period, shorter only in tests.
  WinSparkleUpdater(const std::string& appcastUrl, const std::string& dsaPublicKeyPem,
                    const std::string& registryPath, std::uint64_t checkPeriodMs = kCheckPeriodMs);
  ~WinSparkleUpdater() override;
  WinSparkleUpdater(const WinSparkleUpdater&) = delete;
  WinSparkleUpdater& operator=(const WinSparkleUpdater&) = delete;

  void checkForUpdates() override;

  static constexpr int kCheckIntervalSeconds = 3600;
  static constexpr std::uint64_t kCheckPeriodMs = 3600000;

private:
    static void CheckForUpdates();

    // Reset before the library stops: its destruction waits for a running check.
    std::optional<Timer> timer_;
};

}  // namespace common
