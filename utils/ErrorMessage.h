#pragma once
// A Win32 error code and its text.

#include <cstdint>
#include <string>

namespace utils {

class ErrorMessage {
public:
    explicit ErrorMessage(std::uint32_t code);

    std::uint32_t code() const { return code_; }
    // "Success" for 0; the system's text for a known code; empty otherwise.
    std::wstring message() const { return message_; }
    bool isSuccess() const { return code_ == 0; }

private:
    std::uint32_t code_;
    std::wstring message_;
};

// The Win32 code that stands for an errno value (ENOENT -> 2, EACCES -> 5, ...).
std::uint32_t win32FromErrno(int error);

}  // namespace utils
