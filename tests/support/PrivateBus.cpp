// Linked into every test executable whose cases own or call names on a bus (the window tests, the
// program under test): before the first case the process gets a bus of its own, which serves as
// its session and its system bus. It starts no services, so a desktop's notification daemon, tray
// watcher or login manager neither holds the names the tests take nor answers in their place.
#include "platform/env/Environment.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

std::set<int> openDescriptors() {
    std::set<int> fds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        try {
            fds.insert(std::stoi(entry.path().filename().string()));
        } catch (const std::exception&) {
        }
    }
    return fds;
}

class PrivateBusEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // GTestDBus clears DISPLAY with the bus addresses; the windows keep the display they had.
        const char* display = g_getenv("DISPLAY");
        const std::string saved = display ? display : "";
        const std::set<int> before = openDescriptors();
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        // GTestDBus's watcher ends the daemons when its pipe from this process closes; a child
        // started later (another test bus, a web process) must not hold that pipe open, or the
        // watcher and the daemons outlive the test, holding its output, and CTest waits for them.
        for (int fd : openDescriptors())
            if (!before.count(fd)) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        // Not g_setenv: threads run by now (see Environment.h).
        if (display) platform::env::set({{"DISPLAY", saved}});
        const char* address = g_test_dbus_get_bus_address(bus_);
        ASSERT_NE(address, nullptr) << "no private bus";
        platform::env::set({{"DBUS_SYSTEM_BUS_ADDRESS", address}});
        // Nor an accessibility bus on it: GTK would only warn that it found none.
        platform::env::set({{"NO_AT_BRIDGE", "1"}}, false);
    }
    // No g_test_dbus_down: it waits for every connection to the bus to close, and GTK keeps its
    // own to the end. GTestDBus's watcher ends the daemon with the process, even one that crashed.

  private:
    GTestDBus* bus_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

}  // namespace
