/*
 * Writes install information as a JSON object for telemetry: absent dates and tracking options are
 * left out, and absent ids are marked.
 */
#include "common/InstallInfo.h"

namespace common {

void to_json(nlohmann::json& target, const InstallInfo& info, bool withInstallDate) {
    const auto orNotAvailable = [](const std::string& text) {
        return text.empty() ? std::string("N/A") : text;
    };
    // The object is built locally and moved in at the end, so target keeps its old value if a step
    // throws, and is otherwise fully replaced.
    nlohmann::json written = nlohmann::json::object();
    if (!info.downloadDate.empty()) written["downloadDate"] = info.downloadDate;
    written["installerSessionId"] = orNotAvailable(info.installerSessionId);
    written["distId"] = orNotAvailable(info.distId);
    written["source"] = orNotAvailable(info.source);
    if (!info.trackingOptions.empty()) {
        nlohmann::json options = nlohmann::json::object();
        // Each option is copied by name; the json object orders its keys regardless of the map's
        // order.
        for (const auto& [name, value] : info.trackingOptions) options[name] = value;
        written["trackingOptions"] = std::move(options);
    }
    // installDate appears only when it is both requested and present.
    if (withInstallDate && !info.installDate.empty()) written["installDate"] = info.installDate;
    target = std::move(written);
}

}  // namespace common
