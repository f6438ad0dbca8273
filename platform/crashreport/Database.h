#pragma once
// The crash-report database folder: pending reports, the user's consent, the upload lock.
//   <db>/pending/<uuid>.envelope   an event in the envelope format
//   <db>/pending/<uuid>.crash      a minimal report written by the fatal-signal handler
//   <db>/user-consent              "1" given, "0" revoked; absent: not asked yet

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crashreport {

enum class Consent { unknown, given, revoked };

class Database {
  public:
    explicit Database(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path pendingFolder() const { return root_ / "pending"; }
    std::filesystem::path consentFile() const { return root_ / "user-consent"; }
    std::filesystem::path lockFile() const { return root_ / "upload.lock"; }

    // Creates the folders, readable by the user only. False when that fails.
    bool create() const;
    Consent consent() const;
    bool setConsent(Consent consent) const;
    // Pending reports (.envelope and .crash), oldest name first; temporary files are skipped.
    std::vector<std::filesystem::path> pending() const;

  private:
    std::filesystem::path root_;
};

// A pending report holds one event of some kilobytes and the attached log (Envelope.h bounds it to
// 4 MiB): a file beyond this was not written by the program.
inline constexpr std::uint64_t kMaxReportBytes = 16 * 1024 * 1024;

// A random (version 4) id as 36 characters with dashes.
std::string newUuid();

}  // namespace platform::crashreport
