/*
 * Maps GIO's default network monitor onto NetworkConnectivity, and the internet test accepts only
 * full connectivity.
 */
#include "common/NetworkMonitor.h"

#include <gio/gio.h>

namespace common {

std::optional<NetworkConnectivity> GioNetworkMonitor::connectivity() {
    // The default monitor is a process-wide singleton created once under GIO's own lock.
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    // With no monitor the result is nullopt, which isConnectedToInternet counts as not connected.
    if (monitor == nullptr) return std::nullopt;
    switch (g_network_monitor_get_connectivity(monitor)) {
        case G_NETWORK_CONNECTIVITY_FULL:
            return NetworkConnectivity::full;
        case G_NETWORK_CONNECTIVITY_PORTAL:
            return NetworkConnectivity::portal;
        case G_NETWORK_CONNECTIVITY_LIMITED:
            return NetworkConnectivity::limited;
        case G_NETWORK_CONNECTIVITY_LOCAL:
            return NetworkConnectivity::local;
    }
    // A level outside the four handled cases also gives nullopt.
    return std::nullopt;
}

bool isConnectedToInternet(INetworkMonitor& monitor) {
    return monitor.connectivity() == NetworkConnectivity::full;
}

bool isConnectedToInternet() {
    GioNetworkMonitor monitor;
    return isConnectedToInternet(monitor);
}

}  // namespace common
