/*
 * Makes each request on a new Connection built from the client's current settings, sharing the
 * client's cancel flag and deadline by pointer. libcurl's global state is set up once per process
 * by the first client and torn down at static destruction.
 */
#include "http/CURLClient.h"

#include "http/Connection.h"

#include <orbelin/BuildSettings.h>

#include <curl/curl.h>

#include <mutex>

namespace http {
namespace {

// Runs the library's global clean-up at process exit, after the last client is gone.
struct GlobalCleanup {
    ~GlobalCleanup() { curl_global_cleanup(); }
};
// A namespace-scope object, destroyed at process exit after main returns.
const GlobalCleanup globalCleanup;
std::once_flag globalInit;

}  // namespace

CURLClient::CURLClient(std::string baseUrl_, std::wstring cookiePath_)
    : baseUrl(std::move(baseUrl_)),
      cookiePath(std::move(cookiePath_)),
      extraCaFile(orbelin::build::kExtraCaFile),
      maxDownloadBytes(TransportOptions::kMaxDownloadBytes) {
    // call_once runs the global init once even when clients are built on several threads at the
    // same time.
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string CURLClient::getBaseUrl() const {
    return baseUrl;
}

TransportOptions CURLClient::transportOptions() const {
    TransportOptions options;
    options.extraCaFile = extraCaFile;
    options.timeout = timeout;
    // A pointer, so a setDeadline made while a request runs reaches that request's progress check.
    options.deadline = &deadline;
    options.maxDownloadBytes = maxDownloadBytes;
    return options;
}

Response CURLClient::get(const std::string& url, Headers headers) {
    Connection connection(cookiePath, &canceled, transportOptions());
    connection.setHeaders(std::move(headers));
    // url is appended as it is; with an empty base it must be a full https address.
    return connection.get(baseUrl.empty() ? url : baseUrl + url);
}

Response CURLClient::post(const std::string& url, const std::string& body, Headers headers) {
    Connection connection(cookiePath, &canceled, transportOptions());
    connection.setHeaders(std::move(headers));
    return connection.post(baseUrl.empty() ? url : baseUrl + url, body);
}

void CURLClient::download(const std::string& url, const std::wstring& target) {
    // Downloads carry no cookies and no cancel flag, so cancel does not reach them.
    Connection connection(std::wstring(), nullptr, transportOptions());
    connection.download(baseUrl.empty() ? url : baseUrl + url, target);
}

void CURLClient::cancel() {
    canceled.store(true, std::memory_order_seq_cst);
}

void CURLClient::setDeadline(std::chrono::steady_clock::time_point point) {
    // Stored as steady-clock nanoseconds since the clock's epoch, the form checkDeadline compares
    // against; 0 means no deadline.
    deadline.store(std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count());
}

void CURLClient::setExtraCaFile(std::string path) {
    extraCaFile = std::move(path);
}

void CURLClient::setTimeout(std::chrono::milliseconds value) {
    timeout = value;
}

void CURLClient::setMaxDownloadBytes(std::uint64_t bytes) {
    maxDownloadBytes = bytes;
}

}  // namespace http
