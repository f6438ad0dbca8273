// The floor that orbelin-bench compares the program with: what the stack itself costs.
//   orbelin-bench-floor webview <page.html>   a GTK window with one web view showing a page, with
//                                              the program's settings (document-viewer cache model,
//                                              no hardware acceleration, the engine's environment:
//                                              no JIT, no system memory monitor, frames in shared
//                                              memory); shown when loaded
//   orbelin-bench-floor page <page.html>       the same web view, in a process that has also loaded
//                                              and set up the libraries the program runs on (libcurl
//                                              with OpenSSL, POCO Data with SQLite, spdlog), whatever
//                                              it does with them: a connection-less curl handle and
//                                              SSL context, a session on an in-memory database and
//                                              a logger
//   orbelin-bench-floor label                  a GTK window with a label
// Both windows are 440 x 600, as the popover. SIGUSR1 hides the window; they run until killed.
#include "platform/env/Environment.h"
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <curl/curl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <openssl/ssl.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// What the program's libraries hold once set up, kept for the life of the process. OpenSSL keeps
// its error strings loaded, as in the program.
struct Libraries {
    Libraries() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        curl = curl_easy_init();
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        tls = SSL_CTX_new(TLS_client_method());
        Poco::Data::SQLite::Connector::registerConnector();
        database = std::make_unique<Poco::Data::Session>(Poco::Data::SQLite::Connector::KEY, ":memory:");
        logger = std::make_shared<spdlog::logger>("floor", std::make_shared<spdlog::sinks::null_sink_mt>());
        logger->set_level(spdlog::level::warn);
        spdlog::set_default_logger(logger);
    }
    CURL* curl = nullptr;
    SSL_CTX* tls = nullptr;
    std::unique_ptr<Poco::Data::Session> database;
    std::shared_ptr<spdlog::logger> logger;
};

GtkWidget* newWindow() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 440, 600);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(
        SIGUSR1,
        +[](gpointer shown) -> gboolean {
            gtk_widget_hide(GTK_WIDGET(shown));
            return G_SOURCE_CONTINUE;
        },
        window);
    return window;
}

int webview(const char* page) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GtkWidget* window = newWindow();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // Shown once the page is there, as the popover shows itself from its load handler.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, GtkWidget* toplevel) {
                         if (event == WEBKIT_LOAD_FINISHED) gtk_widget_show(toplevel);
                     }),
                     window);
    gchar* uri = g_filename_to_uri(page, nullptr, nullptr);
    if (!uri) {
        std::fprintf(stderr, "orbelin-bench-floor: %s is not an absolute path\n", page);
        return 2;
    }
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
    gtk_main();
    return 0;
}

int label() {
    GtkWidget* window = newWindow();
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Orbelin"));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As webview::prepareWebEngine sets them (the engine's thread already runs); a value set by
    // hand stays.
    platform::env::set({{"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
                        {"JSC_useJIT", "false"},
                        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
                       false);
    gtk_init(&argc, &argv);
    if (argc == 3 && std::strcmp(argv[1], "webview") == 0) return webview(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "page") == 0) {
        const Libraries libraries;
        if (!libraries.curl || !libraries.tls || !libraries.database->isConnected()) {
            std::fprintf(stderr, "orbelin-bench-floor: the program's libraries could not be set up\n");
            return 1;
        }
        return webview(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "label") == 0) return label();
    std::fprintf(stderr, "usage: orbelin-bench-floor webview <page.html> | page <page.html> | label\n");
    return 2;
}
