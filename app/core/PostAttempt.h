#pragma once

#include "http/Headers.h"
#include "http/Response.h"

#include <string>
#include <utility>

namespace app {

// One backend post as it went: the reply (or the transport failure) and what a report of a failure
// names ("External" event: message, URL, request body).
// The request header that names a post, the same on every attempt of it, so that the backend
// applies it once (the HTTP API working group's Idempotency-Key).
inline constexpr const char* kIdempotencyKeyHeader = "Idempotency-Key";

// The headers of a post with its key; an empty key adds nothing.
inline http::Headers withIdempotencyKey(http::Headers headers, const std::string& key) {
    if (!key.empty()) headers.emplace(kIdempotencyKeyHeader, key);
    return headers;
}

struct PostAttempt {
    enum class Outcome {
        Taken,     // status 200
        Answered,  // another status: the backend answered and did not take it
        NotSent,   // nothing left this machine: sending it again cannot double it
        Unknown,   // it left, and no answer came (a time-out, a broken connection): send it again
    };

    http::Response response;
    std::string url;
    std::string requestBody;
    std::string message;

    Outcome outcome() const {
        if (response.status == 200) return Outcome::Taken;
        // The HTTP layer answers libcurl's error codes, all below 100, for a failed transfer.
        if (response.status >= 100) return Outcome::Answered;
        return response.sent ? Outcome::Unknown : Outcome::NotSent;
    }
};

}  // namespace app
