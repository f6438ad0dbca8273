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
};

}  // namespace http
