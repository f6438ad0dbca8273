#pragma once

#include "http/Response.h"

#include <string>

namespace app {

// One backend post as it went: the reply (or the transport failure) and what a report of a failure
// names ("External" event: message, URL, request body).
struct PostAttempt {
    enum class Outcome {
        Taken,     // status 200
        Answered,  // another status: the backend answered and did not take it
        NotSent,   // nothing left this machine: sending it again cannot double it
        Unknown,   // it left, and no answer came (a time-out, a broken connection)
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
