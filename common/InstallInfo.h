#pragma once
// What the installer told the program about its installation, as telemetry reports it.

#include "common/ExtraParameters.h"

#include <nlohmann/json.hpp>

#include <string>

namespace common {

struct InstallInfo {
    std::string downloadDate;
    std::string installerSessionId;
    std::string distId;
    // The configuration's web-analytics tracking id.
    std::string source;
    ExtraParameters trackingOptions;
    // The program file's time stamp.
    std::string installDate;
};

// Empty ids read "N/A"; the short form (withInstallDate false) never has "installDate".
void to_json(nlohmann::json& json, const InstallInfo& info, bool withInstallDate = true);

}  // namespace common
