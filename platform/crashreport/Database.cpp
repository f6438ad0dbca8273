/*
 * Keeps the crash-report folder on disk: creates it, reads and writes the stored consent answer,
 * lists the reports waiting in pending, and makes the random ids that name them. The only state is
 * the root path, so every answer comes from the files themselves.
 */
#include "platform/crashreport/Database.h"

#include "platform/files/ReadFile.h"
#include "platform/files/StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>

namespace platform::crashreport {

namespace fs = std::filesystem;

Database::Database(fs::path root) : root_(std::move(root)) {}

bool Database::create() const {
    std::error_code error;
    fs::create_directories(pendingFolder(), error);
    if (error) return false;
    // The folders are narrowed to owner access after creation; the result reports only whether
    // they could be created.
    for (const fs::path& folder : {root_, pendingFolder()})
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    return true;
}

Consent Database::consent() const {
    // "1" or "0" and a line end; anything longer or stranger is no answer.
    constexpr std::uint64_t kMaxConsentBytes = 64;
    const auto file = files::readRegularFile(consentFile(), kMaxConsentBytes);
    if (!file.ok() || file.bytes.empty()) return Consent::unknown;
    // Only the first byte counts: "1\n" gives given, while "0\n" or any other non-empty content
    // gives revoked.
    return file.bytes[0] == '1' ? Consent::given : Consent::revoked;
}

bool Database::setConsent(Consent consent) const {
    std::error_code error;
    // Removing an absent file returns false with no error, so an unasked state already on disk
    // counts as success.
    if (consent == Consent::unknown) return fs::remove(consentFile(), error) || !error;
    return files::writeFileAtomically(consentFile(), consent == Consent::given ? "1\n" : "0\n");
}

std::vector<fs::path> Database::pending() const {
    std::vector<fs::path> reports;
    std::error_code error;
    // Any error, from the listing or from is_regular_file, ends the loop with what was found so
    // far; ".crash.tmp" files end in ".tmp" and are skipped.
    for (fs::directory_iterator it(pendingFolder(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const auto extension = path.extension();
        if ((extension == ".envelope" || extension == ".crash") && it->is_regular_file(error))
            reports.push_back(path);
    }
    std::sort(reports.begin(), reports.end());
    return reports;
}

std::string newUuid() {
    // One engine per thread, seeded once, so no lock is needed; two 64-bit draws fill the 16
    // bytes, low byte first.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const auto value = engine();
        for (int j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(value >> (8 * j));
    }
    // The version nibble becomes 4 and the top two bits of byte 8 take the RFC 4122 variant.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give 8-4-4-4-12 groups: 32 hex digits and 4 dashes
        // make 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace platform::crashreport
