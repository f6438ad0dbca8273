#pragma once

#include "http/Headers.h"

#include <cstdint>
#include <string>

namespace http {

struct Response {
    // The HTTP status, or the libcurl error code when the transfer itself failed.
    std::int32_t status = 0;
    // The received bytes, or libcurl's error text after a failed transfer.
    std::string body;
    Headers headers;
    // Some of the request left this machine: false when the server cannot have seen it (no
    // connection, or the deadline came first), so that it can be sent again without doubling it.
    bool sent = false;
};

}  // namespace http
