/*
 * Adapts the common activity reporter for this product. Its only addition is the partner name in
 * the "data" object of the ping template, changed under the reporter's mutex.
 */
#include "app/core/ActivityReporter.h"

#include <utility>

namespace app {

ActivityReporter::ActivityReporter(common::ActivityReporterParams params,
                                   std::shared_ptr<common::ActivityApi> api)
    : common::ActivityReporter(std::move(params), std::move(api)) {}

ActivityReporter::ActivityReporter(common::ActivityReporterParams params,
                                   std::shared_ptr<common::ActivityApi> api,
                                   std::shared_ptr<common::Timer> timer,
                                   std::shared_ptr<ActiveStopwatch> stopwatch, ConnectivityTest connected)
    : common::ActivityReporter(std::move(params), std::move(api), std::move(timer), std::move(stopwatch),
                               std::move(connected)) {}

ActivityReporter::~ActivityReporter() = default;

void ActivityReporter::setPartnerName(const std::optional<std::string>& name) {
    std::lock_guard lock(mutex);
    // operator[] adds a null "data" when it is absent. Assigning a key turns it into an object,
    // and erase is tried only on an object, since erasing by key from a non-object raises the
    // library's type error.
    nlohmann::json& data = pingTemplate["data"];
    if (name)
        data[key] = *name;
    else if (data.is_object())
        data.erase(key);
}

}  // namespace app
