/*
 * Sends a database's pending crash reports to the service each one names, and counts each report
 * as sent, kept or dropped. uploadPending holds an exclusive flock on the lock file for the whole
 * pass. For each path it checks consent, readReport turns the file into a DSN and an envelope, and
 * post sends that over HTTPS. A report is removed after a 2xx or 413 answer, renamed aside when
 * oversized or not a regular file, and otherwise left for a later start.
 */
#include "platform/crashreport/Upload.h"

#include "platform/crashreport/Database.h"
#include "platform/crashreport/Envelope.h"
#include "platform/files/ReadFile.h"
#include "platform/files/SetAside.h"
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

// The parsed DSN gives post its address and auth header; envelope is the body that is sent.
struct Report {
    Dsn dsn;
    std::string envelope;
};

// A report too large to be the program's, or something else under a report's name, is set aside
// rather than tried at every start.
void setAsideReport(const std::filesystem::path& path, const std::string& why, UploadResult& result) {
    std::error_code error;
    const auto aside = files::setAside(path, error);
    // The report stays pending and counts as kept, so the next start meets it again.
    if (error) {
        std::cerr << "crashpad_handler: " << path.filename() << " " << why
                  << " and could not be set aside: " << error.message() << "\n";
        ++result.kept;
        return;
    }
    std::cerr << "crashpad_handler: " << path.filename() << " " << why << ", moved to " << aside.filename()
              << "\n";
    ++result.dropped;
}

std::optional<Report> readReport(const std::filesystem::path& path, UploadResult& result) {
    auto file = files::readRegularFile(path, kMaxReportBytes);
    // Neither state changes by waiting, so the file is set aside; missing or unreadable files are
    // kept.
    if (file.state == files::FileState::tooLarge || file.state == files::FileState::notRegular) {
        setAsideReport(path, file.reason(kMaxReportBytes), result);
        return std::nullopt;
    }
    if (!file.ok()) {
        ++result.kept;
        return std::nullopt;
    }
    std::optional<Dsn> dsn;
    std::string envelope;
    // A .crash file is converted first; a failed conversion leaves dsn empty, as does an envelope
    // header without a string dsn.
    if (path.extension() == ".crash") {
        if (auto converted = crashReportToEnvelope(file.bytes)) {
            dsn = Dsn::parse(converted->dsn);
            envelope = std::move(converted->envelope);
        }
    } else if (const auto header = envelopeHeader(file.bytes);
               header && header->contains("dsn") && (*header)["dsn"].is_string()) {
        dsn = Dsn::parse((*header)["dsn"].get<std::string>());
        envelope = std::move(file.bytes);
    }
    if (!dsn) {
        std::cerr << "crashpad_handler: no valid address for " << path.filename() << "\n";
        ++result.kept;
        return std::nullopt;
    }
    return Report{std::move(*dsn), std::move(envelope)};
}

// Takes the response body and drops it; without a write callback curl would print the body to
// stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Returns the HTTP status, or 0 when no handle was made or the transfer failed.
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
    // curl does not copy POSTFIELDS, so envelope must outlive curl_easy_perform; the explicit size
    // keeps binary content from being cut at a zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    platform::net::applyTls(handle, options.extraCaFile);
    // A redirect comes back as its 3xx status, so the report is kept.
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
        // Asked again before every report; each report met without consent counts as kept and is
        // not read.
        if (options.consentRequired && database.consent() != Consent::given) {
            ++result.kept;
            continue;
        }
        const auto report = readReport(path, result);
        if (!report) continue;
        const long status = post(report->dsn, report->envelope, options);
        std::error_code error;
        // A 2xx whose file can't be removed falls to the last branch: it is counted kept and stays
        // pending for the next start.
        if (status >= 200 && status < 300 && std::filesystem::remove(path, error)) {
            ++result.sent;
        } else if (status == 413 && std::filesystem::remove(path, error)) {
            // As large at every later start: refused for good.
            std::cerr << "crashpad_handler: the service refused " << path.filename() << " ("
                      << report->envelope.size() << " bytes) for its size; dropped\n";
            ++result.dropped;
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
