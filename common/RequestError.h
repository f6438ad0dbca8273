#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace common {

// A reply other than 200; the message reads "Request failed: " and the status.
class RequestError : public std::runtime_error {
  public:
    RequestError(std::int32_t code, std::string body);

    std::int32_t code;
    std::string body;
};

}  // namespace common
