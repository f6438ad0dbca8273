/*
 * Serves the "res" scheme for the program's page views from one shared web context. A request on
 * the host "bridge" becomes a script call to the EventSink attached to the requesting view; any
 * other address is looked up in the compiled-in resource table. PageScheme is a singleton:
 * setDataFolder must come before the first instance(), whose constructor builds the context and
 * registers the scheme. attach and detach keep the map from each view to its sink and program
 * path, and handle answers each request through it. startWebProcess keeps a hidden view so the
 * context's web process is ready before a page window opens.
 */
#include "webview/PageScheme.h"

#include "platform/log/Log.h"
#include "resources/Resources.h"
#include "webview/EventSink.h"

#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

namespace webview {

namespace {

// Used both when registering the scheme and when building page addresses.
constexpr const char* kScheme = "res";
constexpr const char* kBridgeHost = "bridge";
// In seconds, so the footprint check runs every five minutes.
constexpr double kFootprintPollSeconds = 300;

// The page sees undefined for an empty or unreadable answer, and an exception for an unknown
// name, as an object without that method would give.
constexpr const char* kBridgeScript = R"JS((function () {
  function call(name, args) {
    var x = new XMLHttpRequest();
    x.open('POST', 'res://bridge/' + encodeURIComponent(name), false);
    x.setRequestHeader('Content-Type', 'application/json');
    x.send(JSON.stringify(args));
    if (x.status !== 200) {
      throw new TypeError("Object doesn't support property or method '" + name + "'");
    }
    if (x.responseText === '') return undefined;
    try { return JSON.parse(x.responseText); } catch (e) { return undefined; }
  }
  var bridge = new Proxy({}, {
    get: function (target, name) {
      if (typeof name !== 'string') return undefined;
      return function () { return call(name, Array.prototype.slice.call(arguments)); };
    }
  });
  Object.defineProperty(window, 'external', { value: bridge, configurable: false, writable: false });
})();)JS";

// Components that the address lacks are left as empty strings.
struct UriParts {
    std::string scheme;
    std::string host;
    std::string path;
};

std::optional<UriParts> parse(const std::string& uri) {
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, &error);
    if (!parsed) {
        g_clear_error(&error);
        return std::nullopt;
    }
    UriParts parts;
    parts.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
    parts.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    parts.path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
    g_uri_unref(parsed);
    return parts;
}

std::string readBody(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[8192];
    gssize count = 0;
    // Reads in 8 KiB pieces until the stream ends (0) or fails (negative); what was read by then
    // is kept.
    while ((count = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
        body.append(buffer, static_cast<std::size_t>(count));
    g_object_unref(stream);
    return body;
}

// The compiled-in table's data: constant data in the program file's read-only mapping, the pages
// wholly inside it.
struct PageSpan {
    // Page-aligned bounds; begin equal to end means there is nothing to release.
    std::uintptr_t begin = 0, end = 0;
};

PageSpan compiledInPages() {
    // Computed once: the span runs from the lowest start to the highest end among the non-empty
    // resources.
    static const PageSpan span = [] {
        PageSpan pages;
        std::uintptr_t first = UINTPTR_MAX, last = 0;
        for (const resources::Resource& resource : resources::allResources()) {
            // Null or empty entries are skipped so they cannot pull the span's bounds.
            if (!resource.data || resource.size == 0) continue;
            const auto start = reinterpret_cast<std::uintptr_t>(resource.data);
            first = std::min(first, start);
            last = std::max(last, start + resource.size);
        }
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        // With no usable resource, first stays UINTPTR_MAX and last stays 0, so the span stays
        // empty.
        if (last > first) {
            // Begin is rounded up and end rounded down, so only pages wholly inside the data are
            // included. With 4096-byte pages, first 0x1010 and last 0x5020 give 0x2000 to 0x5000.
            pages.begin = (first + page - 1) & ~(page - 1);
            pages.end = last & ~(page - 1);
        }
        return pages;
    }();
    return span;
}

// Once the engine has read a file of the table, the table's pages are given back, all of them:
// reading one file maps the program file's pages around it too (the kernel maps neighbours
// that are in its cache), so those of files served before come back with every later one.
// Nothing is lost: a later read maps them from the program file again.
void releasePages(gpointer) {
    const PageSpan pages = compiledInPages();
    // Data smaller than one whole page yields end not above begin and is left alone.
    if (pages.end > pages.begin)
        ::madvise(reinterpret_cast<void*>(pages.begin), pages.end - pages.begin, MADV_DONTNEED);
}

// Static data (the resource table) is handed over without a copy.
void finish(WebKitURISchemeRequest* request, int status, std::string_view body, const std::string& mime,
            bool isStatic = false) {
    // Static bodies point straight at the resource data, and releasePages runs when the engine
    // drops the last reference. Other bodies are copied, because the caller's text may go away as
    // soon as finish returns.
    GBytes* bytes = isStatic ? g_bytes_new_with_free_func(body.data(), body.size(), releasePages, nullptr)
                             : g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    // The status is what the bridge script tests: 200 answers, while 403 and 501 both make it
    // throw.
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response holds the stream and the stream holds the bytes, so these local references can
    // be dropped once the request is finished.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void fail(WebKitURISchemeRequest* request, const char* why) {
    // Finishes with an error instead of a status. It is used for unknown views and missing
    // resources, while bridge calls always get a status.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

std::string mimeTypeFor(std::string_view name) {
    static const std::map<std::string_view, std::string_view> types = {
        {"html", "text/html"},   {"htm", "text/html"},         {"js", "application/javascript"},
        {"css", "text/css"},     {"json", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"},    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},    {"ico", "image/x-icon"},      {"woff", "font/woff"},
        {"woff2", "font/woff2"}, {"ttf", "font/ttf"},          {"otf", "font/otf"},
    };
    // Only the last path segment is inspected, so a dot in a folder name is ignored: "v1.2/file"
    // has no extension.
    const std::size_t slash = name.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string_view::npos) {
        std::string extension(file.substr(dot + 1));
        // Lower-cased in ASCII, so "Index.HTM" maps to text/html.
        for (char& c : extension) c = static_cast<char>(g_ascii_tolower(c));
        if (auto it = types.find(extension); it != types.end()) return std::string(it->second);
    }
    return "application/octet-stream";
}

std::string pageAddress(const std::string& programPath, const std::string& page) {
    gchar* path = g_uri_escape_string((programPath + "/" + page).c_str(), "/", FALSE);
    std::string address = std::string(kScheme) + "://" + path;
    g_free(path);
    return address;
}

std::optional<std::string> resourceNameOf(const std::string& programPath, const std::string& uri) {
    const std::optional<UriParts> parts = parse(uri);
    // Refused: unparsable addresses, other schemes, any host (the bridge's included) and an empty
    // program path.
    if (!parts || parts->scheme != kScheme || !parts->host.empty() || programPath.empty())
        return std::nullopt;
    const std::string prefix = programPath + "/";
    // The path must begin with the program path followed by '/'.
    if (parts->path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    const std::string rest = parts->path.substr(prefix.size());
    // ".." anywhere in the rest is refused, even inside a name such as "a..b".
    if (rest.empty() || rest.find("..") != std::string::npos) return std::nullopt;
    // A bare file name is looked up under "HTML/": "index.html" gives "HTML/index.html", while
    // "img/a.png" stays as it is.
    return rest.find('/') == std::string::npos ? "HTML/" + rest : rest;
}

const char* bridgeScript() {
    return kBridgeScript;
}

void applyPageSettings(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Keeps the page from opening windows, using the inspector, or reaching local files through
    // file addresses.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Small pages: software drawing starts faster and keeps the GL stack out of both processes.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Maps each attached view to its sink and program path. The pointers are not owned; handle calls
// the sink while its view is attached, so the sink must stay valid until detach.
struct PageScheme::Routes {
    struct Route {
        EventSink* sink;
        std::string programPath;
    };
    std::map<WebKitWebView*, Route> byView;
};

PageScheme& PageScheme::instance() {
    // Constructed on the first call from a heap object, so the context and its scheme are
    // registered at that moment.
    static PageScheme* scheme = new PageScheme();
    return *scheme;
}

namespace {
// Read only by newContext, which runs in the constructor, so setDataFolder has an effect only
// before the first instance().
std::filesystem::path& dataFolder() {
    static std::filesystem::path folder;
    return folder;
}
std::filesystem::path& cacheFolder() {
    static std::filesystem::path folder;
    return folder;
}

// The context of the program's page windows, its pages' storage in the program's data folder;
// without one (tests) nothing is kept. Its web process reads its whole memory map to check its
// footprint, every 30 s by default: for pages that do not grow, every few minutes is enough.
WebKitWebContext* newContext() {
    const std::filesystem::path& folder = dataFolder();
    // An empty data folder gives an ephemeral manager that keeps nothing. Without a cache folder,
    // "cache" inside the data folder is used; that temporary path lives until the end of the
    // statement, so its c_str stays valid for the call.
    WebKitWebsiteDataManager* manager =
        folder.empty() ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new(
                             "base-data-directory", folder.c_str(), "base-cache-directory",
                             (cacheFolder().empty() ? folder / "cache" : cacheFolder()).c_str(), nullptr);
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kFootprintPollSeconds);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                    "memory-pressure-settings", memory, nullptr));
    // The settings and the manager have been passed to the context, so the local copy and
    // reference are given up.
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(manager);
    return context;
}

}  // namespace

void PageScheme::setDataFolder(const std::filesystem::path& folder, const std::filesystem::path& cache) {
    dataFolder() = folder;
    cacheFolder() = cache;
}

PageScheme::PageScheme() : context_(newContext()), routes_(new Routes) {
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The captureless lambda converts to the plain callback type. this is the user data, with no
    // destroy notify, because the singleton is not destroyed here.
    webkit_web_context_register_uri_scheme(
        context_, kScheme, [](WebKitURISchemeRequest* request, gpointer self) { onRequest(request, self); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Page addresses have an empty host and the bridge has "bridge", so their origins differ. The
    // scheme is registered as CORS-enabled and secure for such requests.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

void PageScheme::startWebProcess() {
    // Idempotent: only the first call creates the hidden view.
    if (processView_) return;
    // g_object_ref_sink takes ownership of the new view's floating reference, so the view stays
    // alive without a parent widget.
    processView_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context_)));
    applyPageSettings(processView_);
    g_signal_connect(processView_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         // Only marks the process as gone; processView restarts it on its next
                         // call.
                         static_cast<PageScheme*>(self)->processEnded_ = true;
                     }),
                     this);
    // Loading a blank page is what makes the context start its web process.
    webkit_web_view_load_uri(processView_, "about:blank");
}

WebKitWebView* PageScheme::processView() {
    startWebProcess();
    // After a termination, a new blank load starts a fresh web process before the view is handed
    // out.
    if (processEnded_) {
        processEnded_ = false;
        webkit_web_view_load_uri(processView_, "about:blank");
    }
    return processView_;
}

void PageScheme::attach(WebKitWebView* view, EventSink* sink, std::string programPath) {
    // Attaching a view again replaces its earlier route.
    routes_->byView[view] = Routes::Route{sink, std::move(programPath)};
}

void PageScheme::detach(WebKitWebView* view) {
    routes_->byView.erase(view);
}

void PageScheme::onRequest(void* request, void* self) {
    // Static trampoline that recovers the instance from the registered user data.
    static_cast<PageScheme*>(self)->handle(request);
}

void PageScheme::handle(void* data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto route = routes_->byView.find(view);
    // Requests only from attached views are served; a view after detach is refused too.
    if (route == routes_->byView.end()) {
        LOG_WARNING << "Refused a page request from an unknown view: " << uri;
        fail(request, "Not found");
        return;
    }
    const std::optional<UriParts> parts = parse(uri);
    // Page addresses always have an empty host, so they never reach this branch.
    if (parts && parts->host == kBridgeHost) {
        // Only the program's own page in the view may call the bridge.
        const char* pageUri = webkit_web_view_get_uri(view);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // Refused unless the view currently shows one of the program's own res pages, the method
        // is POST, and the path names a method (at least "/x").
        if (!pageUri || !resourceNameOf(route->second.programPath, pageUri) || !method ||
            g_strcmp0(method, "POST") != 0 || parts->path.size() < 2) {
            LOG_WARNING << "Refused a bridge call " << uri;
            finish(request, 403, "", "text/plain");
            return;
        }
        const std::optional<std::string> answer =
            route->second.sink->answerCall(parts->path.substr(1), readBody(request));
        // An unknown name or bad arguments answers 501, which the script turns into a TypeError.
        // An empty answer is served with 200, and the page sees undefined.
        if (!answer)
            finish(request, 501, "", "text/plain");
        else
            finish(request, 200, *answer, "application/json");
        return;
    }
    const std::optional<std::string> name = resourceNameOf(route->second.programPath, uri);
    const resources::Resource* resource = name ? resources::findResource(*name) : nullptr;
    if (!resource) {
        LOG_WARNING << "Failed to find the page resource for " << uri;
        fail(request, "Not found");
        return;
    }
    // Served from the table without a copy, so releasePages runs once the engine is done with the
    // body.
    finish(request, 200, resource->text(), mimeTypeFor(*name), true);
}

}  // namespace webview
