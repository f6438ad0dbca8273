/*
 * Writes the log records of a failed store operation. A POCO exception first gets a debug record
 * with its full display text; then an error record names the failure, prefixed by the database
 * message for a Poco::Data::DataException and by the other message for anything else.
 */
#include "app/core/RepositoryGuard.h"

#include <Poco/Data/DataException.h>
#include <Poco/Exception.h>

namespace app::detail {

void logFailure(const LogSite& site, const FailureText& text, const std::exception& error) {
    using platform::log::Record;
    using platform::log::Severity;
    const auto* database = dynamic_cast<const Poco::Data::DataException*>(&error);
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error);
        poco != nullptr && platform::log::enabled(Severity::debug)) {
        Record(Severity::debug, site.function, site.line) << poco->displayText();
    }
    if (platform::log::enabled(Severity::error)) {
        Record(Severity::error, site.function, site.line)
            << (database != nullptr ? text.database : text.other) << error.what();
    }
}

// Used when the thrown value is not a std::exception, so there is no what() to add.
void logUnknownFailure(const LogSite& site, const FailureText& text) {
    using platform::log::Severity;
    if (platform::log::enabled(Severity::error)) {
        platform::log::Record(Severity::error, site.function, site.line) << text.other << "unknown error";
    }
}

}  // namespace app::detail
