/*
 * Performs the updater's HTTPS transfers with libcurl. perform sets up one easy handle (https
 * only, redirects, TLS from the shared helper, timeouts) and passes the body to a Transfer's sink.
 * fetchText collects that body into a string, and download writes it to a staged file that is
 * renamed into place only when whole. Each sink refuses data past maxBytes, which stops the
 * transfer. cancel is polled from curl's progress callback, and every failure comes back as a
 * FetchResult with ok false and a readable error.
 */
#include "platform/updater/Fetcher.h"

#include "platform/files/StagedFile.h"
#include "platform/net/HttpsUrl.h"
#include "platform/net/Tls.h"

#include <curl/curl.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace platform::updater {
namespace {

struct Transfer {
    std::function<bool(const char*, std::size_t)> sink;  // false stops the transfer
    const std::atomic<bool>* cancel = nullptr;
};

size_t writeData(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Reporting fewer bytes than curl delivered makes curl end the transfer with a write error,
    // which is how a sink's false stops it.
    return transfer->sink(data, bytes) ? bytes : 0;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return aborts the transfer, so cancel takes effect at the next progress tick even
    // while no data arrives.
    return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

FetchResult perform(const std::string& url, const std::string& extraCa, Transfer& transfer,
                    long timeoutSeconds) {
    FetchResult result;
    if (!platform::net::isHttpsUrl(url)) {
        result.error = "only https addresses are accepted";
        return result;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = "curl_easy_init failed";
        return result;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Restricting both the first and the redirected requests to https keeps a redirect from
    // leading to plain http.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    platform::net::applyTls(h, extraCa);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Progress reporting is off by default and must be on for the cancel callback to be called.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "orbelin-updater");
    const CURLcode code = curl_easy_perform(h);
    // Read even on failure, so a caller sees the status of any reply that came; it stays 0 when
    // none did.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
    if (code != CURLE_OK) {
        result.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        return result;
    }
    if (result.status != 200) {
        result.error = "the server answered " + std::to_string(result.status);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

CurlFetcher::CurlFetcher(std::string extraCaFile) : extraCaFile_(std::move(extraCaFile)) {}

FetchResult CurlFetcher::fetchText(const std::string& url, std::size_t maxBytes,
                                   const std::atomic<bool>& cancel) {
    std::string body;
    bool tooLarge = false;
    Transfer transfer;
    transfer.cancel = &cancel;
    transfer.sink = [&](const char* data, std::size_t size) {
        // The check comes before appending, so body never exceeds maxBytes: with a limit of
        // 1,048,576, a body of 1,040,000 plus a chunk of 16,384 makes 1,056,384 and stops the
        // transfer.
        if (body.size() + size > maxBytes) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    FetchResult result = perform(url, extraCaFile_, transfer, 30L);
    if (tooLarge) {
        result.ok = false;
        result.error = "the reply is too large";
    }
    // The body is handed over only on success, so a failed result never carries a partial reply.
    if (result.ok) result.body = std::move(body);
    return result;
}

FetchResult CurlFetcher::download(const std::string& url, const std::filesystem::path& target,
                                  std::uint64_t maxBytes, const std::atomic<bool>& cancel) {
    FetchResult result;
    std::error_code ec;
    // symlink_status does not follow links, so any existing entry at target, even a dangling
    // symlink, is refused instead of being written through.
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found) {
        result.error = "the package file can't be created";
        return result;
    }
    // Written beside the target and renamed to it only when complete, so that a package file is
    // always a whole one.
    platform::files::StagedFile file(target);
    if (!file.isOpen()) {
        result.error = "the package file can't be created";
        return result;
    }
    bool tooLarge = false;
    bool unwritten = false;
    Transfer transfer;
    transfer.cancel = &cancel;
    transfer.sink = [&](const char* data, std::size_t size) {
        if (file.size() + size > maxBytes) {
            tooLarge = true;
            return false;
        }
        if (!file.write(std::string_view(data, size))) unwritten = true;
        return !unwritten;
    };
    result = perform(url, extraCaFile_, transfer, 3600L);
    if (tooLarge) result.error = "the package is larger than " + std::to_string(maxBytes) + " bytes";
    if (unwritten) result.error = "the package can't be written";
    if (tooLarge || unwritten) result.ok = false;
    // Commit runs only after a clean transfer, so an aborted, oversized or cancelled package is
    // never renamed to target.
    if (result.ok && !file.commit(platform::files::StagedFile::Replace::never)) {
        result.ok = false;
        result.error = "the package can't be stored";
    }
    return result;
}

}  // namespace platform::updater
