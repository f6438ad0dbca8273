// The program's entry point.

#include "app/core/ConfigurationProvider.h"
#include "app/shell/Application.h"
#include "app/shell/CommandLine.h"
#include "app/shell/SignalBridge.h"
#include "common/App.h"
#include "common/GlobalInit.h"
#include "platform/log/Log.h"
#include "platform/tray/DesktopTray.h"
#include "platform/ui/DisplayBackend.h"
#include "utils/ComInitializer.h"
#include "utils/Paths.h"
#include "webview/BrowserVersion.h"
#include "webview/EngineSettings.h"
#include "webview/PageScheme.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

namespace {

// COM's apartment-threaded mode, for the main thread.
constexpr int kApartmentThreaded = 1;
// By then the page is shown and the start-up's parsing and copying is garbage.
constexpr guint kStartupTrimSeconds = 3;

int runApplication(const std::shared_ptr<app::ConfigurationProvider>& provider,
                   const std::wstring& commandLine, const platform::ui::LaunchTokens& tokens) {
    utils::ComInitializer com(kApartmentThreaded);
    g_set_prgname("orbelin");
    platform::ui::preferX11Backend();
    if (!gtk_init_check(nullptr, nullptr)) {
        LOG_FATAL << "Failed to open the display";
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((display && *display) || (wayland && *wayland))
            std::cerr << "orbelin: cannot open the display " << (display && *display ? display : wayland)
                      << std::endl;
        else
            std::cerr << "orbelin: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set"
                      << std::endl;
        return -1;
    }
    platform::ui::keepStartupNotification(tokens.startupId);
    // Said once: what a user of Wayland alone (no Xwayland) goes without.
    if (!platform::ui::x11DisplayOpen()) {
        LOG_WARNING << "Wayland without X11: not available: window placement, the XEmbed tray"
                    << (platform::tray::statusNotifierHostPresent()
                            ? ""
                            : ", any tray (a hidden window is shown by starting the program again)");
    }
    // The pages' own data (storage) stays in the program's data folder, their caches in the user's
    // cache folder, where earlier versions' cache moves.
    const auto pageData = utils::fromWide(provider->getDataPath()) / "WebKit";
    const auto programCache = utils::GetProgramFolder(utils::KnownFolder::Cache);
    const auto pageCache = programCache.empty() ? std::filesystem::path() : programCache / "WebKit";
    if (!pageCache.empty()) {
        std::error_code error;
        std::filesystem::create_directories(pageCache, error);
        utils::moveEarlierFiles(pageData / "cache", pageCache, [](const std::string&) { return true; });
        std::filesystem::remove(pageData / "cache", error);  // only when emptied
    }
    webview::PageScheme::setDataFolder(pageData, pageCache);
    webview::startWebProcesses();
    // Web analytics reads it for its user agent during initialize.
    webview::registerBrowserVersion();

    auto application = std::make_unique<app::Application>(provider, commandLine);
    application->setActivationToken(tokens.activation);
    app::Application* target = application.get();
    // Outlives the application object: a signal during its shutdown changes nothing.
    app::SignalBridge signals([&target](int) {
        if (target != nullptr) target->requestQuit();
    });
    // The start-up's freed memory goes back to the system, once.
    g_timeout_add_seconds(kStartupTrimSeconds, +[](gpointer) -> gboolean {
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, nullptr);
    const int exitCode = application->initialize() ? application->run() : -1;
    target = nullptr;
    application.reset();
    return exitCode;
}

// Its threads (backend workers, timers, the SDK's, the engine's) each do little: one heap for
// all instead of a heap for each keeps a few MB that a tray program has no use for. Set before
// the libraries' initializers run: the engine's starts a thread that allocates, and the limit
// is fixed at the first allocation of a second thread.
void limitHeaps(int, char**, char**) {
    ::mallopt(M_ARENA_MAX, 1);
}
__attribute__((section(".preinit_array"), used)) void (*const kLimitHeaps)(int, char**, char**) = &limitHeaps;

}  // namespace

int main(int argc, char** argv) {
    // Environment first, before the engine reads it; this start's tokens leave it before any
    // program is started or the toolkit starts (which would unset one in place).
    const platform::ui::LaunchTokens tokens = platform::ui::takeLaunchTokens();
    webview::prepareWebEngine();
    // A peer that closes its connection must fail that request, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::wstring commandLine = app::joinCommandLine(argc, argv);
    const common::App::CommandLineCheck check = common::App::checkCommandLine(commandLine);
    if (check.help) {
        std::cout << check.helpText;
        return 0;
    }
    auto provider = std::make_shared<app::ConfigurationProvider>();
    if (check.version) {
        std::cout << provider->getProductName() << " " << provider->getVersion() << std::endl;
        return 0;
    }
    // The parser's error is also logged, and the program goes on without that argument.
    if (!check.error.empty()) std::cerr << "orbelin: " << check.error << " (ignored)" << std::endl;
    common::GlobalInit(*provider);
    int exitCode = -1;
    try {
        exitCode = runApplication(provider, commandLine, tokens);
    } catch (const std::exception& e) {
        LOG_FATAL << "Failed to run: " << e.what();
        exitCode = -1;
    }
    provider.reset();
    return exitCode;
}
