#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// A DSA key pair made once per test run with the openssl tool, and signatures made with it.
struct DsaKeys {
    std::filesystem::path folder;
    std::filesystem::path privateKey;
    std::string publicPem;

    static const DsaKeys& get();
    // base64 of the DSA signature of the file's SHA-256 digest.
    std::string sign(const std::filesystem::path& file) const;
};

// Runs a command of fixed, test-made arguments; true on exit status 0.
bool run(const std::string& command);

}  // namespace testing_support
