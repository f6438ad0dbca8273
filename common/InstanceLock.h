#pragma once

#include <filesystem>
#include <string>

namespace common {

// The single-instance lock: an exclusive flock on a per-user file named after the product GUID.
// The kernel releases it when the holding process ends, however it ends; an orderly end also
// removes the file.
class InstanceLock {
  public:
    // Locks "<folder>/<name>.lock" without waiting; the folder is created (0700) when missing.
    InstanceLock(const std::filesystem::path& folder, const std::wstring& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool isHeld() const { return fd >= 0; }

    // $XDG_RUNTIME_DIR when it is set, else the user's cache folder.
    static std::filesystem::path defaultFolder();
    static std::string fileName(const std::wstring& name);

  private:
    std::filesystem::path path_;
    int fd = -1;
};

}  // namespace common
