#pragma once
// C++ side of the updater library: the parts that tests and the platform replace.

#include "platform/updater/Fetcher.h"
#include "platform/updater/Presenter.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform::updater {

// Starts a package that passed its signature check; true when it was started.
using Installer = std::function<bool(const std::filesystem::path& package)>;
using Clock = std::function<std::int64_t()>;  // Unix seconds

// Null restores the default (GTK dialogs, libcurl with the build's extra CA, spawning the package,
// the system clock). Set them before win_sparkle_init.
void setPresenter(std::shared_ptr<IPresenter> presenter);
void setFetcher(std::shared_ptr<IFetcher> fetcher);
void setInstaller(Installer installer);
void setClock(Clock clock);
// Where packages are downloaded, each into a new folder of its own; empty restores the default
// (the user's cache folder). A refused package goes at once; what earlier runs left (a package
// that was started) goes at win_sparkle_init.
void setWorkFolder(std::filesystem::path folder);

// Waits until no check runs; false when one still runs after the timeout.
bool waitUntilIdle(std::chrono::milliseconds timeout);

// The default installer: makes the verified package executable and starts it on its own.
bool spawnPackage(const std::filesystem::path& package);

}  // namespace platform::updater
