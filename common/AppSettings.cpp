#include "common/AppSettings.h"

#include "common/PlainJsonSerializer.h"
#include "common/PrivateDirectories.h"
#include "common/UniversalBinaryJsonSerializer.h"
#include "platform/files/SetAside.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"
#include "utils/Paths.h"
#include "utils/System.h"

#include <filesystem>
#include <stdexcept>

namespace common {
namespace {

// A parse error quotes the text it stopped at, which may be a key of the cached configuration.
std::string describe(const std::exception& error) {
    std::string text = error.what();
    const auto quoted = text.find("; last read:");
    if (quoted != std::string::npos) text.erase(quoted);
    return text;
}

// A file that did not load is kept for a look by hand (the user's pause, the first-run flag and the
// cached configuration are in it), before a save can replace it.
void setAside(const std::filesystem::path& file) {
    std::error_code ec;
    const auto aside = platform::files::setAside(file, ec);
    if (ec) {
        LOG_ERROR << "Failed to set aside the unreadable settings " << file << " [" << ec.value()
                  << "]: " << ec.message();
        return;
    }
    LOG_ERROR << "The settings " << file << " could not be read, moved to " << aside;
}

}  // namespace

AppSettings::AppSettings(const std::wstring& settingsPath)
    : serializer(std::make_shared<UniversalBinaryJsonSerializer>(settingsPath)) {}

AppSettings::~AppSettings() {
    waitForPendingSave();
}

void AppSettings::waitForPendingSave() {
    std::lock_guard lock(saveTaskMutex);
    if (saveTask.valid()) saveTask.wait();
}

void AppSettings::reset() {
    firstRun = true;
    stopped = false;
    bgNotif = true;
    auto machineId = utils::getMachineGuid();
    std::lock_guard lock(mutex);
    uid = std::move(machineId);
}

void AppSettings::loadOrMigrate() {
    std::lock_guard lock(mutex);
    const auto main = utils::fromWide(serializer->getPath());
    auto legacy = main;
    legacy.replace_extension(".json");

    if (std::filesystem::exists(legacy) && !std::filesystem::exists(main)) {
        const auto legacyText = utils::pathToWide(legacy);
        if (!load(std::make_shared<PlainJsonSerializer>(legacyText))) {
            setAside(legacy);
            return;
        }
        // The values reach the new file before the old one goes, so a crash loses neither.
        try {
            save();
        } catch (const std::exception& e) {
            LOG_ERROR << "Failed to save config: " << e.what();
            return;
        }
        RemoveLegacySettingsFile(legacyText);
        return;
    }
    if (std::filesystem::exists(main)) {
        if (!load(serializer)) setAside(main);
        return;
    }
    std::error_code ec;
    if (!createPrivateDirectories(main.parent_path(), ec))
        throw std::filesystem::filesystem_error("create_directories", main.parent_path(), ec);
    reset();
}

bool AppSettings::load(const std::shared_ptr<JsonSerializer>& from) {
    std::lock_guard lock(mutex);
    nlohmann::json value;
    try {
        if (!from) throw std::invalid_argument("No JSON serializer");
        try {
            value = from->read();
        } catch (const platform::json::ReadError& e) {
            LOG_ERROR << e.what();
            // 113: the file holds JSON text, as an older version wrote it under this name.
            if (e.id != 113) throw;
            value = PlainJsonSerializer(from->getPath()).read();
        }
        if (!value.is_object()) throw std::invalid_argument("The settings are no object");
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to load settings: " << describe(e) << ". Loading default...";
        reset();
        return false;
    }
    // Key by key: one value of the wrong type costs only its own key, not the user's pause, the
    // first-run flag or the cached configuration beside it.
    AppSettings::reset();
    keysFailed = 0;
    readKey(value, "IsFirstRun", true, [this](const nlohmann::json& v) { firstRun = v.get<bool>(); });
    readKey(value, "IsStopped", true, [this](const nlohmann::json& v) { stopped = v.get<bool>(); });
    readKey(value, "Uid", true, [this](const nlohmann::json& v) { uid = v.get<std::string>(); });
    readKey(value, "BgNotif", false, [this](const nlohmann::json& v) { bgNotif = v.get<bool>(); });
    try {
        deserialize(value);
    } catch (const std::exception& e) {
        LOG_ERROR << "Failed to load settings: " << describe(e) << ". Loading default...";
        ++keysFailed;
    }
    return keysFailed == 0;
}

void AppSettings::readKey(const nlohmann::json& object, const char* key, bool required,
                          const std::function<void(const nlohmann::json&)>& read) {
    const auto found = object.find(key);
    if (found == object.end()) {
        if (!required) return;
        LOG_ERROR << "Failed to load settings: no " << key << ". Loading default...";
        ++keysFailed;
        return;
    }
    try {
        read(*found);
    } catch (const std::exception& e) {
        // The error names the type, never the value (which may be a key of the configuration).
        LOG_ERROR << "Failed to load settings: " << key << ": " << describe(e) << ". Loading default...";
        ++keysFailed;
    }
}

void AppSettings::save() {
    if (saveDisabled) return;
    nlohmann::json value = nlohmann::json::object();
    {
        std::lock_guard lock(mutex);
        value["IsFirstRun"] = firstRun.load();
        value["IsStopped"] = stopped.load();
        value["Uid"] = uid;
        value["BgNotif"] = bgNotif.load();
        serialize(value);
    }
    serializer->write(value);
}

void AppSettings::saveAsync() {
    std::lock_guard lock(saveTaskMutex);
    if (saveTask.valid()) saveTask.wait();
    saveTask = std::async(std::launch::async, [this] {
        try {
            save();
        } catch (const std::exception& e) {
            LOG_ERROR << "Failed to save config: " << e.what();
        }
    });
}

void AppSettings::disableSave() {
    saveDisabled = true;
}

bool AppSettings::isFirstRun() const {
    return firstRun;
}
void AppSettings::clearFirstRun() {
    firstRun = false;
}
bool AppSettings::isStopped() const {
    return stopped;
}

void AppSettings::setStopped(bool value) {
    // Stored unconditionally: a racing writer must not make this call's value get lost.
    stopped.store(value);
    notifyComputationStateChanged(value);
}

std::string AppSettings::getUid() const {
    std::lock_guard lock(mutex);
    return uid;
}

void AppSettings::setUid(std::string value) {
    std::lock_guard lock(mutex);
    uid = std::move(value);
}

bool AppSettings::getBgNotif() const {
    return bgNotif;
}
void AppSettings::setBgNotif(bool enabled) {
    bgNotif = enabled;
}

void AppSettings::addComputationStateListener(ComputationStateListener listener) {
    if (listener) listeners.push_back(std::move(listener));
}

void AppSettings::notifyComputationStateChanged(bool value) {
    for (const auto& listener : listeners) {
        try {
            listener(value);
        } catch (const std::exception& e) {
            LOG_DEBUG << "Failed to notify computation state change: " << e.what();
        }
    }
}

void AppSettings::deserialize(const nlohmann::json&) {}
void AppSettings::serialize(nlohmann::json&) const {}

void RemoveLegacySettingsFile(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(utils::fromWide(path), ec);
    if (ec) {
        LOG_ERROR << "Failed to remove legacy settings [" << ec.value() << "]: " << ec.message();
    }
}

}  // namespace common
