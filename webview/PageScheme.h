#pragma once
// The "res" scheme of the page windows: pages and their files come from the compiled-in resource
// table; "res://bridge/<name>" is the script bridge. One web context serves every page window.
// Main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace webview {

class EventSink;

// MIME type of a resource by its extension; application/octet-stream when unknown.
std::string mimeTypeFor(std::string_view name);

// "res://" + program path + "/" + page, the path percent-encoded where needed.
std::string pageAddress(const std::string& programPath, const std::string& page);

// The resource name ("HTML/errorbox.html", "CSS/popover.css") an address of the program's own
// pages stands for; nothing for any other address. A bare name is an HTML page.
std::optional<std::string> resourceNameOf(const std::string& programPath, const std::string& uri);

// The script that defines window.external in the pages.
const char* bridgeScript();

// The settings of every view of the program's pages.
void applyPageSettings(WebKitWebView* view);

class PageScheme {
  public:
    // The shared web context with the scheme registered (CORS-enabled and secure).
    static PageScheme& instance();
    // Where the web context keeps the pages' data, and their caches (in "cache" below the data
    // folder when none is given); before the first instance(). Without a folder the context keeps
    // nothing on disk.
    static void setDataFolder(const std::filesystem::path& folder,
                              const std::filesystem::path& cacheFolder = {});

    WebKitWebContext* context() const { return context_; }

    // Starts the web and network processes ahead of the first page window, with a view of an empty
    // page that lives as long as the program, so that start-up work runs while they start and every
    // page window shares the one web process. Main thread, once GTK is initialised; idempotent.
    void startWebProcess();
    // The view whose web process the page windows share; starts it when it does not run yet, or
    // a new one when it ended, so the windows that load their pages again share that one.
    WebKitWebView* processView();

    // Bridge calls from this view go to `sink`, while its page is one of the program's own.
    void attach(WebKitWebView* view, EventSink* sink, std::string programPath);
    void detach(WebKitWebView* view);

  private:
    PageScheme();
    static void onRequest(void* request, void* self);
    void handle(void* request);

    WebKitWebContext* context_;
    WebKitWebView* processView_ = nullptr;
    bool processEnded_ = false;
    struct Routes;
    Routes* routes_;
};

}  // namespace webview
