#pragma once

namespace common {

class IConfigurationProvider;

// Starts crash reporting (tagged with the source name) and the application log. The first thing
// the program does.
void GlobalInit(const IConfigurationProvider& provider);

}  // namespace common
