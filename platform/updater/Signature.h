#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::updater {

// True only when signatureBase64 is a DSA signature of the file's SHA-256 digest made with the
// private half of publicKeyPem (a DSA public key). Any failure (bad key, another key type, bad
// base64, unreadable file, mismatch) answers false with the reason in error.
bool verifyDsaSignature(std::string_view publicKeyPem, const std::filesystem::path& file,
                        std::string_view signatureBase64, std::string* error = nullptr);

}  // namespace platform::updater
