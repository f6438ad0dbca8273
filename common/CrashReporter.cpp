/*
 * Wraps the sentry layer in one process-wide object. initialize builds it under ownerMutex,
 * instance hands it out, and the static owner's destruction or resetForTesting closes the layer.
 * The constructor sets every option before sentry_init and settles consent right after it.
 */
#include "common/CrashReporter.h"

#include "platform/crashreport/sentry.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace {

std::mutex ownerMutex;

// A function-local static is built on first use and destroyed at process exit, which runs
// ~CrashReporter and so sentry_close.
std::unique_ptr<CrashReporter>& owner() {
    static std::unique_ptr<CrashReporter> reporter;
    return reporter;
}

}  // namespace

void CrashReporter::initialize(CrashReporterConfig config) {
    std::lock_guard lock(ownerMutex);
    auto& reporter = owner();
    // A second initialize keeps the first reporter and discards its config.
    if (reporter) return;
    // This uses new rather than make_unique because the constructor is private.
    reporter.reset(new CrashReporter(config));
}

CrashReporter* CrashReporter::instance() {
    std::lock_guard lock(ownerMutex);
    return owner().get();
}

void CrashReporter::resetForTesting() {
    std::lock_guard lock(ownerMutex);
    owner().reset();
}

CrashReporter::CrashReporter(const CrashReporterConfig& config) {
    sentry_options_t* options = sentry_options_new();
    sentry_options_set_dsn(options, config.dsn.c_str());
    sentry_options_set_database_pathw(options, config.databasePath.c_str());
    sentry_options_set_handler_pathw(options, config.handlerPath.c_str());
    sentry_options_add_attachmentw(options, config.attachmentPath.c_str());
    sentry_options_set_release(options, fmt::format("{}@{}", config.productId, config.version).c_str());
    sentry_options_set_environment(options, config.environment.c_str());
    // Nothing is sent without consent.
    sentry_options_set_require_user_consent(options, 1);
    sentry_init(options);
    // The consent choice can only be applied once sentry_init has run.
    if (config.consentGiven)
        sentry_user_consent_give();
    else
        sentry_user_consent_revoke();
    sentry_value_t user = sentry_value_new_object();
    sentry_value_set_by_key(user, "id", sentry_value_new_string(config.userId.c_str()));
    sentry_set_user(user);
}

CrashReporter::~CrashReporter() {
    sentry_close();
}

void CrashReporter::setTag(const std::string& key, const std::string& value) {
    sentry_set_tag(key.c_str(), value.c_str());
}

void CrashReporter::captureException(const std::string& type, const std::string& value) {
    sentry_value_t event = sentry_value_new_event();
    sentry_value_t exception = sentry_value_new_exception(type.c_str(), value.c_str());
    // A null address list with length 0 makes the layer record the stack at this call.
    sentry_value_set_stacktrace(exception, nullptr, 0);
    sentry_event_add_exception(event, exception);
    sentry_capture_event(event);
}
