/*
 * Reads the Retry-After header as a delay: either a count of seconds or an HTTP date, both held to
 * the range 0 to longest, with nullopt for no header, an empty value or an unreadable date.
 */
#include "http/RetryAfter.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace http {

std::optional<std::chrono::seconds> retryAfter(const Headers& headers,
                                               std::chrono::system_clock::time_point now,
                                               std::chrono::seconds longest) {
    // The first match in the map's byte order, compared without regard to case.
    const auto found = std::find_if(headers.begin(), headers.end(), [](const auto& header) {
        return strcasecmp(header.first.c_str(), "Retry-After") == 0;
    });
    if (found == headers.end() || found->second.empty()) return std::nullopt;
    const std::string& value = found->second;
    // E.g. "120" gives 120 s; a value with a sign, blank or any other character is tried as a date
    // instead.
    if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        // Read digit by digit so that no count of digits can overflow.
        std::chrono::seconds delay{0};
        for (const char digit : value) {
            delay = delay * 10 + std::chrono::seconds(digit - '0');
            // Stops as soon as longest is reached, so "99999999999" returns longest.
            if (delay >= longest) return longest;
        }
        return delay;
    }
    const time_t date = curl_getdate(value.c_str(), nullptr);
    if (date == -1) return std::nullopt;
    // In seconds: a far date in the clock's own unit would overflow.
    const std::int64_t left = static_cast<std::int64_t>(date) -
                              static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(now));
    // A date already past gives zero.
    return std::chrono::seconds(std::clamp<std::int64_t>(left, 0, longest.count()));
}

}  // namespace http
