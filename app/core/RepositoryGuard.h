#pragma once
// The failure pattern shared by the store's operations: catch, log under the operation's name,
// answer the neutral result.

#include "platform/log/Log.h"

#include <Poco/Types.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace app::detail {

// POCO's SQLite binder narrows unsigned 32-bit values to int; ids above INT32_MAX must go in whole.
inline Poco::Int64 sqlInteger(std::uint32_t value) { return static_cast<Poco::Int64>(value); }

struct LogSite {
    std::string_view function;
    int line;
};

#define APP_LOG_SITE ::app::detail::LogSite{::platform::log::qualifiedName(__PRETTY_FUNCTION__), __LINE__}

struct FailureText {
    FailureText(std::string message) : database(message), other(std::move(message)) {}
    FailureText(const char* message) : FailureText(std::string(message)) {}
    FailureText(std::string databaseMessage, std::string otherMessage)
        : database(std::move(databaseMessage)), other(std::move(otherMessage)) {}

    std::string database;  // put before what() of a database exception
    std::string other;     // put before what() of any other exception
};

// Writes the debug record with the full display text (for POCO exceptions) and the error record.
void logFailure(const LogSite& site, const FailureText& text, const std::exception& error);
void logUnknownFailure(const LogSite& site, const FailureText& text);

// Runs body, an operation without a result; on any exception logs it.
template <typename Body>
void guarded(const LogSite& site, const FailureText& text, Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        logFailure(site, text, error);
    } catch (...) {
        logUnknownFailure(site, text);
    }
}

// Runs body; on any exception logs it and returns neutral.
template <typename Result, typename Body>
Result guarded(const LogSite& site, const FailureText& text, Result neutral, Body&& body) {
    Result result = std::move(neutral);
    guarded(site, text, [&] { result = std::forward<Body>(body)(); });
    return result;
}

}  // namespace app::detail
