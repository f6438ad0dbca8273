/*
 * Formats an instant in UTC from fixed tables of day and month names, so the text does not depend
 * on the C library's locale.
 */
#pragma once
// An instant as a Retry-After date (RFC 9110's IMF-fixdate), in English whatever the locale.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace engine_testing {

inline std::string httpDate(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    // gmtime_r is the POSIX reentrant form; it fills UTC fields where tm_wday 0 is Sunday and
    // tm_mon 0 is January, the order of the two tables below.
    gmtime_r(&seconds, &utc);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Forty bytes hold the 29-character form and its terminator; snprintf truncates rather than
    // overruns if the fields ever grow.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace engine_testing
