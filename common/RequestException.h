#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace common {

// A backend request that was refused or failed, with what a telemetry "External" event reports.
class RequestException : public std::exception {
  public:
    RequestException(std::string message, std::string url, std::string requestBody, std::string responseBody,
                     std::int32_t status);

    const char* what() const noexcept override;
    std::string getMessage() const;
    std::string getUrl() const;
    std::string getRequestBody() const;
    std::string getResponseBody() const;
    std::int32_t getStatusCode() const;

  private:
    std::string message;
    std::string url;
    std::string requestBody;
    std::string responseBody;
    std::int32_t status;
};

}  // namespace common
