/*
 * Builds a browser-style user agent from the Windows and browser versions, giving an empty string
 * whenever either is unknown or unreadable.
 */
#include "analytics/UserAgent.h"

#include "platform/log/Log.h"
#include "utils/System.h"

#include <fmt/format.h>

#include <exception>

namespace analytics {

std::string buildUserAgent(const std::string& windowsVersion, const std::string& browserVersion) {
    if (windowsVersion.empty() || browserVersion.empty()) return {};
    // Keeps the major version: "11.0.9600" gives "11"; with no dot, find returns npos and the
    // whole text is kept.
    const std::string major = browserVersion.substr(0, browserVersion.find('.'));
    return fmt::format("Mozilla/5.0 (Windows NT {}; WOW64; MSIE {}.0)", windowsVersion, major);
}

std::string buildUserAgent() {
    std::string windowsVersion;
    try {
        windowsVersion = utils::getWindowsVersion();
    } catch (const std::exception& e) {
        // A malformed build number must not stop the application's start; the fallback applies.
        LOG_ERROR << "Failed to read the system version: " << e.what();
        return {};
    }
    if (windowsVersion.empty()) return {};
    return buildUserAgent(windowsVersion, utils::getIEVersion());
}

}  // namespace analytics
