#include "common/WinSparkleUpdater.h"

#include "platform/log/Log.h"
#include "platform/updater/winsparkle.h"

namespace common {
namespace {

// The library calls these on its worker thread; they only write a record.
void onUpdateError() { LOG_INFO << "Update error"; }
void onUpdateFound() { LOG_INFO << "Update is available"; }
void onNoUpdate() { LOG_INFO << "No updates found"; }

}  // namespace

WinSparkleUpdater::WinSparkleUpdater(const std::string& appcastUrl, const std::string& dsaPublicKeyPem,
                                     const std::string& registryPath, std::uint64_t checkPeriodMs) {
    win_sparkle_set_appcast_url(appcastUrl.c_str());
    win_sparkle_set_dsa_pub_pem(dsaPublicKeyPem.c_str());
    win_sparkle_set_registry_path(registryPath.c_str());
    win_sparkle_set_automatic_check_for_updates(1);
    win_sparkle_set_update_check_interval(kCheckIntervalSeconds);
    win_sparkle_set_error_callback(&onUpdateError);
    win_sparkle_set_did_find_update_callback(&onUpdateFound);
    win_sparkle_set_did_not_find_update_callback(&onNoUpdate);
    win_sparkle_init();
    timer_.emplace();
    timer_->start(checkPeriodMs, &WinSparkleUpdater::CheckForUpdates, true);
}

WinSparkleUpdater::~WinSparkleUpdater() {
    timer_.reset();
    win_sparkle_cleanup();
}

void WinSparkleUpdater::checkForUpdates() { CheckForUpdates(); }

// Runs on the main thread for the first check and on a timer-queue thread every hour; the library
// does the check on its own worker thread. Nobody asked for these checks, so a skipped version is
// not offered (the library still asks about any other update it finds, and installs it).
void WinSparkleUpdater::CheckForUpdates() {
    LOG_INFO << "Check for updates";
    win_sparkle_check_update_without_ui();
    win_sparkle_set_automatic_check_for_updates(1);
}

}  // namespace common
