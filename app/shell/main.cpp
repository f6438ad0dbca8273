// The program's entry point.

#include "app/core/ConfigurationProvider.h"
#include "app/shell/Application.h"
#include "app/shell/CommandLine.h"
#include "app/shell/SignalBridge.h"
#include "common/GlobalInit.h"
#include "platform/log/Log.h"
#include "utils/ComInitializer.h"
#include "webview/BrowserVersion.h"
#include "webview/EngineSettings.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <csignal>
#include <exception>
#include <memory>

namespace {

// COM's apartment-threaded mode, for the main thread.
constexpr int kApartmentThreaded = 1;

int runApplication(const std::shared_ptr<app::ConfigurationProvider>& provider,
                   const std::wstring& commandLine) {
    utils::ComInitializer com(kApartmentThreaded);
    g_set_prgname("orbelin");
    if (!gtk_init_check(nullptr, nullptr)) {
        LOG_FATAL << "Failed to open the display";
        return -1;
    }
    webview::startWebProcesses();
    // Web analytics reads it for its user agent during initialize.
    webview::registerBrowserVersion();

    auto application = std::make_unique<app::Application>(provider, commandLine);
    app::Application* target = application.get();
    // Outlives the application object: a signal during its shutdown changes nothing.
    app::SignalBridge signals([&target](int) {
        if (target != nullptr) target->requestQuit();
    });
    const int exitCode = application->initialize() ? application->run() : -1;
    target = nullptr;
    application.reset();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    // Environment first: no other thread runs yet.
    webview::prepareWebEngine();
    // A peer that closes its connection must fail that request, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::wstring commandLine = app::joinCommandLine(argc, argv);
    auto provider = std::make_shared<app::ConfigurationProvider>();
    common::GlobalInit(*provider);
    int exitCode = -1;
    try {
        exitCode = runApplication(provider, commandLine);
    } catch (const std::exception& e) {
        LOG_FATAL << "Failed to run: " << e.what();
        exitCode = -1;
    }
    provider.reset();
    return exitCode;
}
