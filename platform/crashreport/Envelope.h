#pragma once
// The envelope format of the crash-report service: a header line (event_id, dsn), then per item an
// item header line and the item's payload.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crashreport {

// https://<key>@host[:port][/path]/<project>
struct Dsn {
    std::string key;
    std::string envelopeUrl;  // https://host[:port][/path]/api/<project>/envelope/

    // Only https addresses with a key and a project are accepted.
    static std::optional<Dsn> parse(std::string_view text);
    std::string authHeader() const;
};

struct Attachment {
    std::string filename;
    std::string content;
};

// The attached file is the program's log, whose files end at 1 MiB.
inline constexpr std::uint64_t kMaxAttachmentBytes = 4 * 1024 * 1024;

// The file as an attachment named after it; nothing when it can't be read whole within
// kMaxAttachmentBytes (a record tells why, unless it is missing).
std::optional<Attachment> readAttachment(const std::string& path);

std::string makeEnvelope(const std::string& eventId, const std::string& dsn, const nlohmann::json& event,
                         const std::vector<Attachment>& attachments = {});

// The header of an envelope (its first line), or nothing when it is not a JSON object.
std::optional<nlohmann::json> envelopeHeader(std::string_view envelope);

// The name that the fatal-signal report gives a signal ("SIGSEGV"), or "signal N".
std::string signalName(int signal);

// Turns a minimal crash report of the fatal-signal handler into an envelope; the file named by its
// attachment line is attached when it can be read. Nothing when the report has no dsn or event id.
struct CrashEnvelope {
    std::string dsn;
    std::string envelope;
};
std::optional<CrashEnvelope> crashReportToEnvelope(std::string_view report);

}  // namespace platform::crashreport
