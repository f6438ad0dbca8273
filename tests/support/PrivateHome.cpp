// Linked into every test executable: before anything reads them, the process gets a home and XDG
// folders of its own, so that no test (nor GTK's caches, nor a child it starts) writes into the
// home of whoever runs the tests, and test processes running side by side never share a file there.
#include "platform/env/Environment.h"
#include "tests/support/Sandbox.h"

#include <sys/stat.h>

#include <filesystem>

namespace {

class PrivateHome {
  public:
    PrivateHome() {
        set("HOME", home.path());
        set("XDG_CONFIG_HOME", home / ".config");
        set("XDG_DATA_HOME", home / ".local/share");
        set("XDG_STATE_HOME", home / ".local/state");
        set("XDG_CACHE_HOME", home / ".cache");
        set("XDG_RUNTIME_DIR", home / "run");
        // The runtime folder must be the user's alone, or its readers refuse it.
        ::chmod((home / "run").c_str(), 0700);
    }

  private:
    static void set(const char* name, const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        // Not setenv: the web engine's initialiser has started a thread by now (see Environment.h).
        platform::env::set({{name, folder.string()}});
    }

    testing_support::TempDir home;
};

// A static object rather than a test environment: GLib keeps the folders it read first, and code
// may read them before the first case.
[[maybe_unused]] const PrivateHome privateHome;

}  // namespace
