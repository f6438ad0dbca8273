#pragma once
// Telemetry clients aimed at the stand-in backend, with dispatchers that trust its certificate.

#include "analytics/EventDispatcher.h"
#include "common/TelemetryApi.h"
#include "tests/support/BackendProcess.h"

#include <memory>
#include <string>

namespace testing_support {

inline common::TelemetryApiParams telemetryParams(const std::string& url, const std::string& key) {
    return common::TelemetryApiParams{url, key, "anon-1", "orbelin", "0.17.0", "anon1700000000"};
}

inline common::TelemetryApi::DispatcherFactory trustingDispatchers(const BackendProcess& backend) {
    // The backend is captured by reference, so it must outlive every dispatcher made here.
    return [&backend](const std::string& target, const http::Headers& headers) {
        return std::make_unique<analytics::EventDispatcher>(
            target, headers, [&backend] { return backend.client(std::string()); },
            analytics::EventDispatcher::kShutdownBudget);
    };
}

}  // namespace testing_support
