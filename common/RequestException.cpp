/*
 * Carries a failed request's message, url, request body, reply body and status, and each getter
 * hands back a copy.
 */
#include "common/RequestException.h"

namespace common {

RequestException::RequestException(std::string message_, std::string url_, std::string requestBody_,
                                   std::string responseBody_, std::int32_t status_)
    : message(std::move(message_)),
      url(std::move(url_)),
      requestBody(std::move(requestBody_)),
      responseBody(std::move(responseBody_)),
      status(status_) {}

// Returns the message's own buffer, valid only while this exception lives.
const char* RequestException::what() const noexcept {
    return message.c_str();
}
std::string RequestException::getMessage() const {
    return message;
}
std::string RequestException::getUrl() const {
    return url;
}
std::string RequestException::getRequestBody() const {
    return requestBody;
}
std::string RequestException::getResponseBody() const {
    return responseBody;
}
std::int32_t RequestException::getStatusCode() const {
    return status;
}

}  // namespace common
