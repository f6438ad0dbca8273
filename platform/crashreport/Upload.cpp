#include "platform/crashreport/Upload.h"

#include "platform/crashreport/Database.h"
#include "platform/crashreport/Envelope.h"
#include "platform/net/Tls.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>

namespace platform::crashreport {

namespace {

struct Report {
    std::string dsn;
    std::string envelope;
};

std::optional<Report> readReport(const std::filesystem::path& path) {
    auto content = readWholeFile(path);
    if (!content) return std::nullopt;
    if (path.extension() == ".crash") {
        auto converted = crashReportToEnvelope(*content);
        if (!converted) return std::nullopt;
        return Report{converted->dsn, std::move(converted->envelope)};
    }
    const auto header = envelopeHeader(*content);
    if (!header || !header->contains("dsn") || !(*header)["dsn"].is_string()) return std::nullopt;
    return Report{(*header)["dsn"].get<std::string>(), std::move(*content)};
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

long post(const Dsn& dsn, const std::string& envelope, const UploadOptions& options) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return 0;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, ("X-Sentry-Auth: " + dsn.authHeader()).c_str());
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, dsn.envelopeUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    platform::net::applyTls(handle, options.extraCaFile);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, options.timeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    else std::cerr << "crashpad_handler: upload failed: " << curl_easy_strerror(result) << "\n";
    curl_slist_free_all(headers);
    return status;
}

}  // namespace

UploadResult uploadPending(const UploadOptions& options) {
    UploadResult result;
    const Database database{options.database};
    if (!std::filesystem::is_directory(database.pendingFolder())) return result;

    const int lock = ::open(database.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return result;
    ::flock(lock, LOCK_EX);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (const auto& path : database.pending()) {
        if (options.consentRequired && database.consent() != Consent::given) {
            ++result.kept;
            continue;
        }
        const auto report = readReport(path);
        const auto dsn = report ? Dsn::parse(report->dsn) : std::nullopt;
        if (!dsn) {
            std::cerr << "crashpad_handler: no valid address for " << path.filename() << "\n";
            ++result.kept;
            continue;
        }
        const long status = post(*dsn, report->envelope, options);
        std::error_code error;
        if (status >= 200 && status < 300 && std::filesystem::remove(path, error)) {
            ++result.sent;
        } else {
            if (status != 0) std::cerr << "crashpad_handler: service answered " << status << "\n";
            ++result.kept;
        }
    }
    curl_global_cleanup();
    ::close(lock);
    return result;
}

}  // namespace platform::crashreport
