#pragma once

#include <string>

namespace analytics {

// "Mozilla/5.0 (Windows NT {windows}; WOW64; MSIE {major}.0)" from the system's versions; empty
// when either is unknown or the system version can't be read.
std::string buildUserAgent();
std::string buildUserAgent(const std::string& windowsVersion, const std::string& browserVersion);

}  // namespace analytics
