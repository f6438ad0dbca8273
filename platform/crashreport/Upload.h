#pragma once
// Uploads the pending reports of a crash-report database to the envelope endpoint of each report's DSN.

#include <filesystem>
#include <string>

namespace platform::crashreport {

struct UploadOptions {
    std::filesystem::path database;
    std::string extraCaFile;  // trusted besides the system store
    bool consentRequired = true;
    long timeoutSeconds = 30;
};

struct UploadResult {
    int sent = 0;     // accepted (2xx) and removed
    int kept = 0;     // refused, unreachable or unreadable: tried again at the next start
    int dropped = 0;  // refused for their size (413) and removed, or too large to read and set aside
};

// Nothing is sent while consent is required and not given (checked before every report).
// Concurrent uploaders of one database take turns.
UploadResult uploadPending(const UploadOptions& options);

}  // namespace platform::crashreport
