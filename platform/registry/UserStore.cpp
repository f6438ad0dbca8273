#include "platform/registry/UserStore.h"

#include "platform/files/PathLock.h"
#include "platform/files/ReadFile.h"
#include "platform/files/SetAside.h"
#include "platform/files/StagedFile.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"
#include "platform/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::registry::internal {
namespace {

constexpr const char* kFileName = "registry.json";
// What writers before the StagedFile ones named their temporary files.
constexpr const char* kOldTempPrefix = "registry.json.tmp-";

std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path defaultFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') return std::filesystem::path(config) / "orbelin";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home) return {};
    return std::filesystem::path(home) / ".config" / "orbelin";
}

// Creates the folder (and its parents) readable by the user only when it is new.
bool ensureFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(folder, ec);
}

// An flock on a lock file beside the store; the store itself is replaced by rename, so it can't
// carry the lock. The lock file is removed when the lock is let go, so none stays after the
// program: a holder unlinks it while it holds the lock exclusively, and a taker whose file was
// unlinked meanwhile (its lock is on a name no one else will open) takes the lock again.
class FileLock {
  public:
    FileLock(const std::filesystem::path& folder, int operation)
        : path_(folder / (std::string(kFileName) + ".lock")) {
        // Bounded: each round lost means another holder let go in between.
        const auto lock = files::lockAtPath(path_, operation, 1000);
        fd_ = lock.fd;
        errno = lock.error;
    }
    ~FileLock() {
        if (fd_ < 0) return;
        // A shared holder removes the file only when no one else holds the lock.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
        ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return fd_ >= 0; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Far above what the program keeps here (its start-at-login value and the updater's few values,
// some hundred bytes), far below what would cost the start its time and memory; at two bytes a
// value at least, within the shared reader's bound of values too. Reads and writes alike.
constexpr std::uint64_t kMaxStoreBytes = 1024 * 1024;

enum class Load { ok, missing, unreadable, damaged };

struct Loaded {
    Load load = Load::missing;
    std::string damage;  // what is wrong with a damaged file, for the record
    int error = 0;       // errno of an unreadable one
};

Loaded loadFile(const std::filesystem::path& path, Hive& hive) {
    const auto file = platform::files::readRegularFile(path, kMaxStoreBytes);
    switch (file.state) {
        case platform::files::FileState::regular:
            break;
        case platform::files::FileState::missing:
            return {Load::missing, {}, 0};
        case platform::files::FileState::unreadable:
            return {Load::unreadable, {}, file.error};
        case platform::files::FileState::notRegular:
        case platform::files::FileState::tooLarge:
            return {Load::damaged, file.reason(kMaxStoreBytes), 0};
    }
    try {
        hive = fromJson(file.bytes);
        return {Load::ok, {}, 0};
    } catch (const std::exception&) {
        return {Load::damaged, "is malformed", 0};
    }
}

bool saveFile(const std::filesystem::path& path, const std::string& text) {
    if (platform::files::writeFileAtomically(path, text, 0600)) return true;
    const int error = errno;
    LOG_ERROR << "Failed to write " << path << ": " << std::strerror(error);
    return false;
}

// Left behind by a writer that died before its rename; only called under the exclusive lock.
void removeStrayTemporaries(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kOldTempPrefix, 0) == 0 ||
            name.rfind(platform::files::StagedFile::temporaryPrefix(kFileName), 0) == 0) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

}  // namespace

UserStore& UserStore::instance() {
    static UserStore store;
    return store;
}

void UserStore::setDirectory(const std::filesystem::path& folder) {
    std::lock_guard lock(storeMutex());
    override_ = folder;
}

std::filesystem::path UserStore::folder() const {
    return override_.empty() ? defaultFolder() : override_;
}

std::filesystem::path UserStore::file() const {
    std::lock_guard lock(storeMutex());
    const auto dir = folder();
    return dir.empty() ? dir : dir / kFileName;
}

Hive UserStore::read() const {
    std::lock_guard lock(storeMutex());
    Hive hive;
    const auto dir = folder();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::exists(dir / kFileName, ec)) return hive;
    FileLock fileLock(dir, LOCK_SH);
    // A file that can't be read or parsed reads as empty; the next change sets it aside.
    if (loadFile(dir / kFileName, hive).load != Load::ok) hive = Hive();
    return hive;
}

LSTATUS UserStore::change(const std::function<LSTATUS(Hive&)>& apply) {
    std::lock_guard lock(storeMutex());
    const auto dir = folder();
    if (dir.empty() || !ensureFolder(dir)) {
        LOG_ERROR << "Unable to create the registry folder " << dir;
        return ERROR_REGISTRY_IO_FAILED;
    }
    FileLock fileLock(dir, LOCK_EX);
    if (!fileLock.locked()) {
        const int failure = errno;
        LOG_ERROR << "Unable to lock the registry in " << dir << ": " << std::strerror(failure);
        return ERROR_REGISTRY_IO_FAILED;
    }
    removeStrayTemporaries(dir);
    const auto path = dir / kFileName;
    Hive hive;
    const Loaded loaded = loadFile(path, hive);
    switch (loaded.load) {
        case Load::ok:
        case Load::missing:
            break;
        case Load::unreadable:
            LOG_ERROR << "Unable to read the registry " << path << ": " << std::strerror(loaded.error);
            return ERROR_REGISTRY_IO_FAILED;
        case Load::damaged: {
            // Kept for the user instead of being overwritten.
            std::error_code ec;
            const auto aside = platform::files::setAside(path, ec);
            if (ec) {
                LOG_ERROR << "The registry " << path << " " << loaded.damage
                          << " and could not be moved: " << ec.message();
                return ERROR_REGISTRY_IO_FAILED;
            }
            LOG_ERROR << "The registry " << path << " " << loaded.damage << ", moved to " << aside;
            hive = Hive();
            break;
        }
    }
    const LSTATUS status = apply(hive);
    if (status != ERROR_SUCCESS) return status;
    const std::string text = toJson(hive);
    // What the next read would set aside is never written: the store on disk stays as it is.
    if (text.size() > kMaxStoreBytes) {
        LOG_ERROR << "The registry " << path << " not written: it would have " << text.size()
                  << " bytes, more than " << kMaxStoreBytes;
        return ERROR_REGISTRY_IO_FAILED;
    }
    return saveFile(path, text) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

std::string toJson(const Hive& hive) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::object();
    for (const auto& [folded, key] : hive.keys()) {
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (const auto& value : key.values) {
            if (value.type == REG_DWORD)
                values[platform::text::toUtf8(value.name)] = value.number;
            else
                values[platform::text::toUtf8(value.name)] = platform::text::toUtf8(value.text);
        }
        keys[platform::text::toUtf8(key.path)] = std::move(values);
    }
    nlohmann::ordered_json root = {{"version", 1}, {"keys", std::move(keys)}};
    return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Hive fromJson(const std::string& text) {
    const auto root = platform::json::parse(text);
    Hive hive;
    const auto& keys = root.at("keys");
    if (!keys.is_object()) throw std::runtime_error("keys is not an object");
    for (const auto& [path, values] : keys.items()) {
        Key* key = nullptr;
        hive.create(platform::text::toWide(path), &key);
        if (!values.is_object()) throw std::runtime_error("values is not an object");
        for (const auto& [name, data] : values.items()) {
            Value value;
            value.name = platform::text::toWide(name);
            if (data.is_string()) {
                value.type = REG_SZ;
                value.text = platform::text::toWide(data.get<std::string>());
            } else if (data.is_number_unsigned() && data.get<std::uint64_t>() <= 0xFFFFFFFFu) {
                value.type = REG_DWORD;
                value.number = data.get<DWORD>();
            } else {
                continue;  // not a type this store writes
            }
            key->set(std::move(value));
        }
    }
    return hive;
}

}  // namespace platform::registry::internal
