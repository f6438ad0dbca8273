#include "http/Connection.h"

#include "platform/log/Log.h"
#include "utils/Text.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace http {
namespace {

CURL* easy(void* handle) {
    return static_cast<CURL*>(handle);
}

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t writeFile(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::ofstream*>(user);
    out->write(data, static_cast<std::streamsize>(size * count));
    return out->good() ? size * count : 0;
}

size_t addHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* list = static_cast<Headers*>(user);
    const std::string_view line(data, size * count);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        // The status line is kept as a name; the empty line that ends the head is dropped.
        std::string name = utils::trim(line);
        if (!name.empty()) list->emplace(std::move(name), "present");
    } else {
        list->emplace(utils::trim(line.substr(0, colon)), utils::trim(line.substr(colon + 1)));
    }
    return size * count;
}

// Runs when libcurl has built its TLS context with the system store: adds the extra CA to it.
CURLcode addExtraCa(CURL*, void* sslContext, void* user) {
    const auto* path = static_cast<const std::string*>(user);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path->c_str(), "r"), &BIO_free);
    if (!bio) {
        LOG_WARNING << "Failed to read the extra CA file " << *path;
        return CURLE_OK;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    ERR_clear_error();
    return CURLE_OK;
}

bool neverConnected(CURL* handle, CURLcode code) {
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST ||
        code == CURLE_COULDNT_CONNECT)
        return true;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
        return connected == 0;
    }
    return false;
}

// Ends a transfer in progress once the client's deadline has passed.
int checkDeadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const std::int64_t deadline = static_cast<const std::atomic<std::int64_t>*>(user)->load();
    if (deadline == 0) return 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() >= deadline ? 1 : 0;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

Connection::Connection(std::wstring cookiePath_, const std::atomic<bool>* cancelFlag_,
                       TransportOptions options_)
    : cookiePath(std::move(cookiePath_)), cancelFlag(cancelFlag_), options(std::move(options_)) {
    handle = curl_easy_init();
    if (!handle) throw std::runtime_error("Could not initialize curl m_handle");
    curl_easy_setopt(easy(handle), CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    // Timeouts must not use signals: requests run on worker threads.
    curl_easy_setopt(easy(handle), CURLOPT_NOSIGNAL, 1L);
    // Addresses may come from the remote configuration; nothing but the web is reached.
    curl_easy_setopt(easy(handle), CURLOPT_PROTOCOLS_STR, "http,https");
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
    curl_easy_setopt(easy(handle), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy(handle), CURLOPT_COPYPOSTFIELDS, body.data());
    isPost = true;
    return performRequest(url);
}

void Connection::applyTls() {
    curl_easy_setopt(easy(handle), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy(handle), CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.extraCaFile.empty()) {
        curl_easy_setopt(easy(handle), CURLOPT_SSL_CTX_FUNCTION, &addExtraCa);
        curl_easy_setopt(easy(handle), CURLOPT_SSL_CTX_DATA, &options.extraCaFile);
    }
}

std::chrono::milliseconds Connection::attemptTimeout() const {
    if (!options.deadline) return options.timeout;
    const std::int64_t deadline = options.deadline->load();
    if (deadline == 0) return options.timeout;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)) -
        std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::chrono::milliseconds(0);
    return std::min(left, options.timeout);
}

Response Connection::performRequest(const std::string& url) {
    Response response;
    curl_easy_setopt(easy(handle), CURLOPT_URL, url.c_str());
    if (!cookiePath.empty()) {
        try {
            const std::string path = utils::toUtf8(cookiePath);
            curl_easy_setopt(easy(handle), CURLOPT_COOKIEFILE, path.c_str());
            curl_easy_setopt(easy(handle), CURLOPT_COOKIEJAR, path.c_str());
        } catch (...) {
            // Without a usable path the request goes on without cookies.
        }
    }
    applyTls();
    curl_easy_setopt(easy(handle), CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy(handle), CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(easy(handle), CURLOPT_HEADERFUNCTION, &addHeaderLine);
    curl_easy_setopt(easy(handle), CURLOPT_HEADERDATA, &response.headers);

    HeaderList lines;
    bool hasContentType = false;
    for (const auto& [name, value] : headers) {
        lines.list = curl_slist_append(lines.list, (name + ": " + value).c_str());
        hasContentType = hasContentType || strcasecmp(name.c_str(), "Content-Type") == 0;
    }
    if (isPost) {
        // libcurl would add a form Content-Type and an Expect of its own; only the caller's go out.
        if (!hasContentType) lines.list = curl_slist_append(lines.list, "Content-Type:");
        lines.list = curl_slist_append(lines.list, "Expect:");
    }
    if (lines.list) curl_easy_setopt(easy(handle), CURLOPT_HTTPHEADER, lines.list);

    for (int attempt = 0; attempt < 3; ++attempt) {
        response.body.clear();
        response.headers.clear();
        const auto timeout = attemptTimeout();
        CURLcode code = CURLE_OPERATION_TIMEDOUT;
        if (timeout.count() > 0) {
            curl_easy_setopt(easy(handle), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
            code = curl_easy_perform(easy(handle));
            long requestBytes = 0;
            curl_easy_getinfo(easy(handle), CURLINFO_REQUEST_SIZE, &requestBytes);
            response.sent = response.sent || code == CURLE_OK || requestBytes > 0;
        }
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
        if (cancelFlag && cancelFlag->load()) {
            LOG_INFO << "http request has been canceled";
            break;
        }
        if (timeout.count() == 0) break;
        if (isPost && !neverConnected(easy(handle), code)) break;
    }
    return response;
}

void Connection::download(const std::string& url, const std::wstring& target) {
    std::ofstream out(std::filesystem::path(utils::toUtf8(target)), std::ios::binary | std::ios::trunc);
    if (!out) return;
    curl_easy_setopt(easy(handle), CURLOPT_URL, url.c_str());
    applyTls();
    curl_easy_setopt(easy(handle), CURLOPT_WRITEFUNCTION, &writeFile);
    curl_easy_setopt(easy(handle), CURLOPT_WRITEDATA, &out);
    curl_easy_perform(easy(handle));
}

}  // namespace http
