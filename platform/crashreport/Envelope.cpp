/*
 * Reads the service address and writes events as envelope text. Dsn::parse splits an address into
 * its key and upload URL; makeEnvelope writes a header line, then per item a one-line JSON item
 * header carrying the byte length, followed by the payload. crashReportToEnvelope parses the
 * fatal-signal handler's key=value report into an event and passes it, with a readable attachment
 * from readAttachment, through makeEnvelope.
 */
#include "platform/crashreport/Envelope.h"

#include "platform/files/ReadFile.h"
#include "platform/json/Reader.h"
#include "platform/log/Log.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <csignal>
#include <filesystem>

namespace platform::crashreport {

using nlohmann::json;

namespace {
constexpr const char* kClient = "orbelin-crashreport/0.5.0";

// Reports may carry text that is not valid UTF-8; it must not stop an upload.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

std::optional<Dsn> Dsn::parse(std::string_view text) {
    try {
        // Poco::URI throws on malformed text, which the catch turns into nothing.
        const Poco::URI uri{std::string(text)};
        if (uri.getScheme() != "https" || uri.getHost().empty()) return std::nullopt;
        std::string key = uri.getUserInfo();
        // The key is the user info up to a colon: "abc:xyz" keeps "abc".
        key = key.substr(0, key.find(':'));
        std::string path = uri.getPath();
        while (!path.empty() && path.back() == '/') path.pop_back();
        const auto slash = path.rfind('/');
        // Trailing slashes are gone, so "/sub/42/" gives slash 4 and project "42"; an empty path
        // has no project.
        if (key.empty() || slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
        const std::string project = path.substr(slash + 1);
        if (project.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        std::string authority = uri.getHost();
        // Poco gives an IPv6 host without brackets, which the URL needs back.
        if (authority.find(':') != std::string::npos) authority = "[" + authority + "]";
        // Poco reports 443 for https when no port is given, so the default port stays out of the
        // URL.
        if (uri.getPort() != 443) authority += ":" + std::to_string(uri.getPort());
        return Dsn{key, "https://" + authority + path.substr(0, slash) + "/api/" + project + "/envelope/"};
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
}

std::string Dsn::authHeader() const {
    return std::string("Sentry sentry_version=7, sentry_client=") + kClient + ", sentry_key=" + key;
}

std::string makeEnvelope(const std::string& eventId, const std::string& dsn, const json& event,
                         const std::vector<Attachment>& attachments) {
    const std::string payload = dump(event);
    // Headers are compact single-line JSON because the format splits them at newlines; payloads
    // may hold newlines, since their byte length is given.
    std::string out = dump(json{{"event_id", eventId}, {"dsn", dsn}}) + "\n";
    out += dump(json{{"type", "event"}, {"length", payload.size()}}) + "\n" + payload + "\n";
    for (const Attachment& attachment : attachments) {
        out += dump(json{{"type", "attachment"},
                         {"length", attachment.content.size()},
                         {"filename", attachment.filename}}) +
               "\n";
        // The newline after each payload is not counted in its length.
        out += attachment.content + "\n";
    }
    return out;
}

std::optional<Attachment> readAttachment(const std::string& path) {
    auto file = files::readRegularFile(path, kMaxAttachmentBytes);
    // Only the last path component names the attachment, so folder names are not sent.
    if (file.ok()) return Attachment{std::filesystem::path(path).filename().string(), std::move(file.bytes)};
    // A missing file gives nothing silently; any other failure is logged with its reason.
    if (file.state != files::FileState::missing) {
        LOG_WARNING << "The report goes without its attachment " << path << ", which "
                    << file.reason(kMaxAttachmentBytes);
    }
    return std::nullopt;
}

std::optional<json> envelopeHeader(std::string_view envelope) {
    // Without a newline, find gives npos and the whole text is parsed as the header.
    const auto header = platform::json::parseOrDiscarded(envelope.substr(0, envelope.find('\n')));
    if (!header.is_object()) return std::nullopt;
    return header;
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        default: return "signal " + std::to_string(signal);
    }
}

std::optional<CrashEnvelope> crashReportToEnvelope(std::string_view report) {
    std::string dsn;
    std::string eventId;
    std::string attachmentPath;
    json event = {{"platform", "native"}, {"level", "fatal"}};
    json exception = {{"mechanism", {{"type", "signalhandler"}, {"handled", false}}}};
    json frames = json::array();
    bool inBacktrace = false;
    std::size_t start = 0;
    // Key=value lines run up to "backtrace:", then one frame per line; earlier lines without '=',
    // such as the first, are skipped, and a repeated key keeps its last value.
    while (start < report.size()) {
        auto end = report.find('\n', start);
        if (end == std::string_view::npos) end = report.size();
        const std::string line(report.substr(start, end - start));
        // Past the last newline start exceeds the size and ends the loop; a last line without a
        // newline is read to the end.
        start = end + 1;
        if (inBacktrace) {
            if (!line.empty()) frames.push_back(line);
            continue;
        }
        if (line == "backtrace:") {
            inBacktrace = true;
            continue;
        }
        // Split at the first '=', so a value may itself contain '='.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "dsn") dsn = value;
        else if (key == "event_id") eventId = value;
        else if (key == "release") event["release"] = value;
        else if (key == "environment") event["environment"] = value;
        else if (key == "user") event["user"] = {{"id", value}};
        else if (key == "attachment") attachmentPath = value;
        else if (key == "time") event["timestamp"] = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "thread") exception["thread_id"] = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "signal") {
            const int signal = std::atoi(value.c_str());
            exception["type"] = signalName(signal);
            // Example: signal=11 gives type SIGSEGV on Linux and value "Fatal signal 11".
            exception["value"] = "Fatal signal " + value;
        } else if (key == "tag") {
            const auto inner = value.find('=');
            // "tag=os=linux" sets tag os to linux; a tag without a second '=' is dropped.
            if (inner != std::string::npos) event["tags"][value.substr(0, inner)] = value.substr(inner + 1);
        }
    }
    if (dsn.empty() || eventId.empty()) return std::nullopt;
    event["event_id"] = eventId;
    event["exception"] = {{"values", json::array({exception})}};
    event["extra"] = {{"backtrace", frames}};

    std::vector<Attachment> attachments;
    if (!attachmentPath.empty()) {
        // An unreadable attachment is left out; the report is still turned into an envelope.
        if (auto attachment = readAttachment(attachmentPath)) attachments.push_back(std::move(*attachment));
    }
    return CrashEnvelope{dsn, makeEnvelope(eventId, dsn, event, attachments)};
}

}  // namespace platform::crashreport
