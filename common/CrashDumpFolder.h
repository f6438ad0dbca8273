#pragma once
// The crash-report database folder: fixed at the first call, replaced once by a private folder in
// the temporary folder when the usual one can't be a folder.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace common {

class CrashDumpFolder {
  public:
    // fallbackName names the replacement inside the temporary folder.
    explicit CrashDumpFolder(std::string fallbackName);

    // The kept folder, created (mode 0700, with its parents) when missing. initial gives the
    // folder at the first call.
    std::filesystem::path get(const std::function<std::filesystem::path()>& initial);

  private:
    std::string fallbackName;
    std::once_flag once;
    std::mutex mutex;
    std::filesystem::path folder;
};

}  // namespace common
