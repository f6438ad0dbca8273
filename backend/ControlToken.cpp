#include "backend/ControlToken.h"

#include "platform/files/StagedFile.h"

#include <openssl/rand.h>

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
    if (!platform::files::writeFileAtomically(target, token + "\n", 0600))
        throw std::runtime_error("Failed to write " + target.string());
    return token;
}

}  // namespace backend
