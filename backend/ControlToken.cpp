#include "backend/ControlToken.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace backend {

std::string writeControlToken(const std::filesystem::path& stateDir) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("Failed to make a control token");
    std::string token;
    for (unsigned char byte : bytes) {
        static constexpr char digits[] = "0123456789abcdef";
        token += digits[byte >> 4];
        token += digits[byte & 0x0F];
    }
    // A new file renamed over the old one: a reader sees the old token or the new one, never half.
    const auto target = stateDir / "control-token";
    const auto temporary = stateDir / "control-token.new";
    std::filesystem::remove(temporary);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("Failed to write " + temporary.string());
    const std::string line = token + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (::close(fd) != 0 || !written || std::rename(temporary.c_str(), target.c_str()) != 0)
        throw std::runtime_error("Failed to write " + target.string());
    return token;
}

}  // namespace backend
