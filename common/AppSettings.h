#pragma once
// The user's persistent state between runs: one UBJSON settings file in the data folder.
// A product class adds keys of its own through the serialize and deserialize hooks.

#include "common/ComputationStateListener.h"
#include "common/JsonSerializer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace common {

class AppSettings {
  public:
    explicit AppSettings(const std::wstring& settingsPath);
    virtual ~AppSettings();
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    virtual void reset();

    // Loads the settings file, migrates the older JSON file when that is all there is, or resets.
    // Raises std::filesystem::filesystem_error when the files can't be tested or the folder made.
    void loadOrMigrate();
    // True when the values came from the file; otherwise the defaults are in force.
    bool load(const std::shared_ptr<JsonSerializer>& serializer);
    // Raises what building or writing raises.
    void save();
    // Saves on a worker task after the previous one has finished; failures are logged.
    void saveAsync();
    // From now on nothing is saved (a second instance must not overwrite the first one's file).
    void disableSave();

    bool isFirstRun() const;
    void clearFirstRun();
    bool isStopped() const;
    void setStopped(bool stopped);
    std::string getUid() const;
    void setUid(std::string uid);
    bool getBgNotif() const;
    void setBgNotif(bool enabled);

    // Listeners are added during start-up, before the paused state changes.
    void addComputationStateListener(ComputationStateListener listener);
    void notifyComputationStateChanged(bool stopped);

  protected:
    // Receives the loaded object after the base keys were read.
    virtual void deserialize(const nlohmann::json& value);
    // Receives the object being saved after the base keys were written; runs under the mutex.
    virtual void serialize(nlohmann::json& value) const;
    // Reads one key of the loaded object with read. An absent key keeps its default, which is a
    // failure when it is required; a key that read refuses keeps its default too. Either failure
    // is logged and makes load answer false (the file is set aside), while the other keys keep
    // what the file says. Called from load and deserialize, under the mutex.
    void readKey(const nlohmann::json& object, const char* key, bool required,
                 const std::function<void(const nlohmann::json&)>& read);
    // A derived destructor calls it before releasing what serialize reads.
    void waitForPendingSave();

    mutable std::recursive_mutex mutex;

  private:
    std::mutex saveTaskMutex;
    std::future<void> saveTask;
    std::atomic<bool> firstRun;
    std::atomic<bool> stopped;
    std::string uid;
    std::atomic<bool> bgNotif;
    std::atomic<bool> saveDisabled{false};
    // Keys of the current load that kept their default for a failure.
    int keysFailed = 0;
    std::vector<ComputationStateListener> listeners;
    std::shared_ptr<JsonSerializer> serializer;
};

// Removes the older settings file; a failure is logged.
void RemoveLegacySettingsFile(const std::wstring& path);

}  // namespace common
