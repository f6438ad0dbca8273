/*
 * Keeps the status and the reply body beside a message that names only the status.
 */
#include "common/RequestError.h"

namespace common {

RequestError::RequestError(std::int32_t code_, std::string body_)
    : std::runtime_error("Request failed: " + std::to_string(code_)), code(code_), body(std::move(body_)) {}

}  // namespace common
