#pragma once
// The internet-connectivity test of the activity reporter, over the system's network monitor.

#include <memory>
#include <optional>

namespace common {

enum class NetworkConnectivity { local, limited, portal, full };

// What the system knows about the way out to the internet. Called from any thread.
class INetworkMonitor {
  public:
    virtual ~INetworkMonitor() = default;
    // std::nullopt when the system's monitor can't be reached.
    virtual std::optional<NetworkConnectivity> connectivity() = 0;
};

// GIO's default network monitor (netlink, NetworkManager or the portal, whichever GIO picks).
class GioNetworkMonitor : public INetworkMonitor {
  public:
    std::optional<NetworkConnectivity> connectivity() override;
};

// True only when the monitor answers full connectivity; a captive portal or a local network is not
// the internet.
bool isConnectedToInternet(INetworkMonitor& monitor);
// The same over GIO's default monitor.
bool isConnectedToInternet();

}  // namespace common
