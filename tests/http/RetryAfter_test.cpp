/*
 * Checks http::retryAfter, which reads a Retry-After header, found by name in any case, as a count
 * of seconds or as an HTTP-date taken against the given now, and caps the wait at the given bound.
 * A past date gives zero; a negative, fractional, wordy, empty or absent value gives no wait.
 */
#include "http/RetryAfter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

// 2015-10-21 07:28:00 UTC.
const auto kNow = std::chrono::system_clock::from_time_t(1445412480);

// expected stays empty where the header must be rejected.
struct RetryAfterCase {
    const char* name;
    http::Headers headers;
    std::optional<std::chrono::seconds> expected;
};

void PrintTo(const RetryAfterCase& c, std::ostream* os) {
    *os << c.name;
}

class RetryAfterTest : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterTest, ReadsTheWaitWithinItsBound) {
    // The bound is 3600s, so 86400 seconds, a date in the year 9999 and a run of 400 nines all
    // give 3600s instead of overflowing.
    EXPECT_EQ(http::retryAfter(GetParam().headers, kNow, 3600s), GetParam().expected);
}

// Each date form names 07:30:00, two minutes after kNow, hence 120s.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfterTest,
    ::testing::Values(
        RetryAfterCase{"Seconds", {{"Retry-After", "120"}}, 120s},
        RetryAfterCase{"Zero", {{"Retry-After", "0"}}, 0s},
        RetryAfterCase{"NameInAnyCase", {{"retry-after", "5"}}, 5s},
        RetryAfterCase{"SecondsBeyondTheBound", {{"Retry-After", "86400"}}, 3600s},
        RetryAfterCase{"MoreDigitsThanAnyNumber", {{"Retry-After", std::string(400, '9')}}, 3600s},
        // The three forms of an HTTP-date.
        RetryAfterCase{"ImfFixdate", {{"Retry-After", "Wed, 21 Oct 2015 07:30:00 GMT"}}, 120s},
        RetryAfterCase{"Rfc850Date", {{"Retry-After", "Wednesday, 21-Oct-15 07:30:00 GMT"}}, 120s},
        RetryAfterCase{"AsctimeDate", {{"Retry-After", "Wed Oct 21 07:30:00 2015"}}, 120s},
        RetryAfterCase{"DatePast", {{"Retry-After", "Wed, 21 Oct 2015 07:00:00 GMT"}}, 0s},
        RetryAfterCase{"DateBeyondTheBound", {{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}}, 3600s},
        RetryAfterCase{"Negative", {{"Retry-After", "-5"}}, std::nullopt},
        RetryAfterCase{"Fraction", {{"Retry-After", "1.5"}}, std::nullopt},
        RetryAfterCase{"Words", {{"Retry-After", "soon"}}, std::nullopt},
        RetryAfterCase{"Empty", {{"Retry-After", ""}}, std::nullopt},
        RetryAfterCase{"Absent", {{"Content-Type", "text/plain"}}, std::nullopt}),
    [](const ::testing::TestParamInfo<RetryAfterCase>& testCase) {
        return std::string(testCase.param.name);
    });

}  // namespace
