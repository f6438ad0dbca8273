/*
 * Runs one request or download on its own libcurl easy handle: the constructor sets the fixed
 * options (timeout, no signals, https only, no redirects, deadline check), and get, post and
 * download set the per-request ones before performing. Replies land in a ReplySink through
 * appendBody and addHeaderLine, downloads in a DownloadSink through writeFile. Each callback
 * returns 0 to make libcurl abort once a bound is passed, and its tooLarge flag turns that abort
 * into CURLE_FILESIZE_EXCEEDED. performRequest makes up to three attempts, each limited by
 * attemptTimeout, and neverConnected decides whether a failed POST may be repeated.
 */
#include "http/Connection.h"

#include "http/TimeLeft.h"
#include "platform/files/StagedFile.h"
#include "platform/log/Log.h"
#include "platform/net/HttpsUrl.h"
#include "platform/net/Tls.h"
#include "utils/Text.h"

#include <curl/curl.h>

#include <strings.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace http {
namespace {

// The class keeps the handle as void*; this casts it back for each libcurl call.
CURL* easy(void* handle) {
    return static_cast<CURL*>(handle);
}

// The head of a reply is small; more than this is no reply of a service.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

// Where one attempt's reply goes, within the bounds.
struct ReplySink {
    Response* response = nullptr;
    std::size_t maxBodyBytes = 0;
    // Counts every header byte of one attempt, status lines included; reset before each attempt.
    std::size_t headBytes = 0;
    bool tooLarge = false;
};

// Checks before appending, so a refused chunk adds nothing: with 10 bytes left under the bound, a
// 20-byte chunk sets tooLarge and returns 0, which libcurl treats as a write error and stops.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t bytes = size * count;
    if (sink->response->body.size() + bytes > sink->maxBodyBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->response->body.append(data, bytes);
    return bytes;
}

// Where a download goes, within its bound.
struct DownloadSink {
    platform::files::StagedFile* file = nullptr;
    std::uint64_t maxBytes = 0;
    bool tooLarge = false;
};

// Also returns 0 when the write itself fails, which aborts the transfer with a write error.
size_t writeFile(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<DownloadSink*>(user);
    const size_t bytes = size * count;
    if (sink->file->size() + bytes > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;
    }
    return sink->file->write(std::string_view(data, bytes)) ? bytes : 0;
}

// libcurl calls this once per header line, the status line and the empty line that ends the head
// included.
size_t addHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    sink->headBytes += size * count;
    if (sink->headBytes > kMaxHeadBytes) {
        sink->tooLarge = true;
        return 0;
    }
    Headers* list = &sink->response->headers;
    const std::string_view line(data, size * count);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // The status line is kept as a name; the empty line that ends the head is dropped.
        std::string name = utils::trim(line);
        // The status line becomes a key with the value "present", e.g. "HTTP/1.1 200 OK" maps to
        // "present".
        if (!name.empty()) list->emplace(std::move(name), "present");
    } else {
        // Splits at the first colon only, so "Date: 10:20:30" gives name "Date" and value
        // "10:20:30".
        list->emplace(utils::trim(line.substr(0, colon)), utils::trim(line.substr(colon + 1)));
    }
    return size * count;
}

// True only when the server cannot have received the request: a resolve or connect failure, or a
// timeout with no connect time recorded.
bool neverConnected(CURL* handle, CURLcode code) {
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
        code == CURLE_COULDNT_CONNECT)
        return true;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        // Connect time is 0 while no connection has completed.
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
        return connected == 0;
    }
    return false;
}

// Ends a transfer in progress once the client's deadline has passed.
int checkDeadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Returning 1 makes libcurl abort the transfer; a deadline of 0 never stops it.
    const std::int64_t deadline = static_cast<const std::atomic<std::int64_t>*>(user)->load();
    if (deadline == 0) return 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() >= deadline ? 1 : 0;
}

// Owns the slist for the length of performRequest; freeing a null list does nothing.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

Connection::Connection(std::wstring cookiePath_, const std::atomic<bool>* cancelFlag_,
                       TransportOptions options_)
    : cookiePath(std::move(cookiePath_)), cancelFlag(cancelFlag_), options(std::move(options_)) {
    handle = curl_easy_init();
    // The only failure thrown rather than returned as a response.
    if (!handle) throw std::runtime_error("Could not initialize curl m_handle");
    // performRequest replaces this per attempt; download keeps it for its single transfer.
    curl_easy_setopt(easy(handle), CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Timeouts must not use signals: requests run on worker threads.
    curl_easy_setopt(easy(handle), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy(handle), CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is the caller's to judge: followed, it would take the request's headers (the API
    // key) to whatever host it names.
    curl_easy_setopt(easy(handle), CURLOPT_FOLLOWLOCATION, 0L);
    // The progress callback runs only when NOPROGRESS is off, so both are set together, and only
    // when a deadline pointer is given.
    if (options.deadline) {
        curl_easy_setopt(easy(handle), CURLOPT_XFERINFOFUNCTION, &checkDeadline);
        curl_easy_setopt(easy(handle), CURLOPT_XFERINFODATA, options.deadline);
        curl_easy_setopt(easy(handle), CURLOPT_NOPROGRESS, 0L);
    }
}

Connection::~Connection() {
    curl_easy_cleanup(easy(handle));
}

void Connection::setHeaders(Headers headers_) {
    headers = std::move(headers_);
}

Response Connection::get(const std::string& url) {
    return performRequest(url);
}

Response Connection::post(const std::string& url, const std::string& body) {
    curl_easy_setopt(easy(handle), CURLOPT_POST, 1L);
    // The size is set before COPYPOSTFIELDS so libcurl copies exactly body.size() bytes, embedded
    // zeros included, and the body need not outlive the call.
    curl_easy_setopt(easy(handle), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy(handle), CURLOPT_COPYPOSTFIELDS, body.data());
    // Read by performRequest for both the header stripping and the retry rule.
    isPost = true;
    return performRequest(url);
}

void Connection::applyTls() {
    platform::net::applyTls(easy(handle), options.extraCaFile);
}

std::chrono::milliseconds Connection::attemptTimeout() const {
    if (!options.deadline) return options.timeout;
    const std::int64_t deadline = options.deadline->load();
    if (deadline == 0) return options.timeout;
    // E.g. a 10000 ms limit with the deadline 3 s away gives 3000 ms; a passed deadline gives
    // zero.
    return std::min(timeLeft(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline))),
                    options.timeout);
}

Response Connection::performRequest(const std::string& url) {
    Response response;
    // Checked before the handle is touched; sent stays false and status holds the libcurl code,
    // not an HTTP status.
    if (!platform::net::isHttpsUrl(url)) {
        response.status = CURLE_UNSUPPORTED_PROTOCOL;
        response.body = curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL);
        LOG_WARNING << "Refused a request to an address that is not https";
        return response;
    }
    curl_easy_setopt(easy(handle), CURLOPT_URL, url.c_str());
    if (!cookiePath.empty()) {
        try {
            const std::string path = utils::toUtf8(cookiePath);
            // libcurl copies string options, so path may go out of scope; the same file is read
            // and written, so cookies carry over between connections.
            curl_easy_setopt(easy(handle), CURLOPT_COOKIEFILE, path.c_str());
            curl_easy_setopt(easy(handle), CURLOPT_COOKIEJAR, path.c_str());
        } catch (...) {
            // Without a usable path the request goes on without cookies.
        }
    }
    applyTls();
    // One sink serves every attempt; its counters and flag are reset at the start of each.
    ReplySink sink{&response, options.maxReplyBytes};
    // A declared length above the bound is refused before any of the body arrives.
    curl_easy_setopt(easy(handle), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxReplyBytes));
    curl_easy_setopt(easy(handle), CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy(handle), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy(handle), CURLOPT_HEADERFUNCTION, &addHeaderLine);
    curl_easy_setopt(easy(handle), CURLOPT_HEADERDATA, &sink);

    HeaderList lines;
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
        lines.list = curl_slist_append(lines.list, (name + ": " + value).c_str());
        // Matched without regard to case, so "content-type" also counts as the caller's own.
        hasContentType = hasContentType || strcasecmp(name.c_str(), "Content-Type") == 0;
    }
    if (isPost) {
        // libcurl would add a form Content-Type and an Expect of its own; only the caller's go out.
        if (!hasContentType) lines.list = curl_slist_append(lines.list, "Content-Type:");
        lines.list = curl_slist_append(lines.list, "Expect:");
    }
    // The list is built once and reused by every attempt.
    if (lines.list) curl_easy_setopt(easy(handle), CURLOPT_HTTPHEADER, lines.list);

    for (int attempt = 0; attempt < 3; ++attempt) {
        // Clears what a failed attempt left, so no partial reply reaches the next one.
        response.body.clear();
        response.headers.clear();
        sink.headBytes = 0;
        sink.tooLarge = false;
        const auto timeout = attemptTimeout();
        // With a limit of zero the transfer is skipped and reported as a timeout.
        CURLcode code = CURLE_OPERATION_TIMEDOUT;
        if (timeout.count() > 0) {
            curl_easy_setopt(easy(handle), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
            code = curl_easy_perform(easy(handle));
            long requestBytes = 0;
            curl_easy_getinfo(easy(handle), CURLINFO_REQUEST_SIZE, &requestBytes);
            // Once true it stays true over later attempts, since an earlier one may already have
            // reached the server.
            response.sent = response.sent || code == CURLE_OK || requestBytes > 0;
        }
        // An abort from a sink callback comes back as a write error; this reports it as the bound
        // instead.
        if (sink.tooLarge) code = CURLE_FILESIZE_EXCEEDED;
        // Any HTTP status, 4xx and 5xx included, counts as success and is never repeated.
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy(handle), CURLINFO_RESPONSE_CODE, &status);
            response.status = static_cast<std::int32_t>(status);
            return response;
        }
        response.status = static_cast<std::int32_t>(code);
        response.body = curl_easy_strerror(code);
        response.headers.clear();
        LOG_WARNING << "unable to perform http request, " << response.body;
        // Cancel is seen only after a failed attempt; a successful one returns regardless.
        if (cancelFlag && cancelFlag->load()) {
            LOG_INFO << "http request has been canceled";
            break;
        }
        // The deadline has passed, so no further attempt may start.
        if (timeout.count() == 0) break;
        // A reply too large now is as large on the next attempt.
        if (code == CURLE_FILESIZE_EXCEEDED) break;
        // A GET is repeated after any other failure; a POST only when neverConnected shows it
        // never reached the server, e.g. a POST that timed out after connecting is not sent again.
        if (isPost && !neverConnected(easy(handle), code)) break;
    }
    // The last attempt's failure, with status holding its libcurl code.
    return response;
}

// A single attempt, with no cookies and none of the headers from setHeaders.
void Connection::download(const std::string& url, const std::wstring& target) {
    if (!platform::net::isHttpsUrl(url)) {
        LOG_WARNING << "Refused a download from an address that is not https";
        return;
    }
    // Written beside the target and renamed over it only when complete: a failed download leaves
    // what was there before.
    platform::files::StagedFile file{std::filesystem::path(utils::toUtf8(target))};
    // A target that can't be opened ends here with nothing requested.
    if (!file.isOpen()) return;
    curl_easy_setopt(easy(handle), CURLOPT_URL, url.c_str());
    applyTls();
    DownloadSink sink{&file, options.maxDownloadBytes};
    // Refuses a declared length above the bound before the body arrives; writeFile catches one
    // that was not declared.
    curl_easy_setopt(easy(handle), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.maxDownloadBytes));
    curl_easy_setopt(easy(handle), CURLOPT_WRITEFUNCTION, &writeFile);
    curl_easy_setopt(easy(handle), CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(easy(handle));
    if (sink.tooLarge) code = CURLE_FILESIZE_EXCEEDED;
    long status = 0;
    curl_easy_getinfo(easy(handle), CURLINFO_RESPONSE_CODE, &status);
    // Only a transfer without error that answered 200 is committed.
    if (code != CURLE_OK) {
        LOG_WARNING << "Failed to download, " << curl_easy_strerror(code);
    } else if (status != 200) {
        LOG_WARNING << "Failed to download, the server answered " << status;
    } else if (!file.commit()) {
        // errno is copied first, before logging can change it.
        const int failure = errno;
        LOG_WARNING << "Failed to store a download: " << std::strerror(failure);
    }
}

}  // namespace http
