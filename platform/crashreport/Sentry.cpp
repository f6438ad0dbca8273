// The crash-report C API over the report database: events become envelope files, the handler program
// uploads them, a fatal-signal handler writes a minimal report of a crash.

#include "platform/crashreport/sentry.h"

#include "platform/crashreport/Database.h"
#include "platform/crashreport/Envelope.h"
#include "platform/crashreport/FatalSignals.h"
#include "platform/files/StagedFile.h"
#include "platform/text/Utf8.h"

#include <orbelin/BuildSettings.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;
using platform::crashreport::Consent;
using platform::crashreport::Database;

// Settings gathered before sentry_init, which takes ownership; the database folder is relative to
// the working directory unless set, and consent is not required unless set.
struct sentry_options_s {
    std::string dsn;
    std::string release;
    std::string environment;
    std::string databasePath = ".sentry-native";
    std::string handlerPath;
    std::string caCerts = orbelin::build::kExtraCaFile;
    std::vector<std::string> attachments;
    bool requireConsent = false;
};

namespace {

// A value handle holds a pointer to one of these; the count starts at 1 for the creator and the
// node is deleted when the last reference goes.
struct Node {
    std::atomic<int> references{1};
    json value;
};

Node* node(sentry_value_t value) {
    // A handle with zero bits is the null value and gives a null pointer here.
    return reinterpret_cast<Node*>(static_cast<std::uintptr_t>(value._bits));
}

sentry_value_t wrap(json value) {
    sentry_value_t result;
    result._bits = reinterpret_cast<std::uintptr_t>(new Node{1, std::move(value)});
    return result;
}

json toJson(sentry_value_t value) {
    // Returns a copy of the node's JSON, so later changes to the handle do not reach where it was
    // stored.
    return node(value) ? node(value)->value : json(nullptr);
}

std::string text(const char* value) {
    return value ? value : "";
}

// Values written into the line-based crash report stay on one line.
std::string oneLine(std::string value) {
    for (char& c : value)
        if (c == '\n' || c == '\r') c = ' ';
    return value;
}

struct Scope {
    std::mutex mutex;
    // options and database are set together by sentry_init and cleared together by closeLocked;
    // every field is used under mutex.
    std::unique_ptr<sentry_options_s> options;  // null while not initialised
    std::optional<Database> database;
    Consent consent = Consent::unknown;
    json user;
    std::map<std::string, std::string> tags;
};

// Never destroyed: the application closes crash reporting from a static destructor.
Scope& scope() {
    static Scope* const instance = new Scope;
    return *instance;
}

bool mayRecord(const Scope& s) {
    // Needs initialised options; with consent required, an unknown answer counts as no.
    return !s.options->requireConsent || s.consent == Consent::given;
}

// The fixed part of a crash report, formatted now because the signal handler cannot.
void prepareCrashReport(const Scope& s) {
    // A fresh id each time, so every preparation names a report file of its own.
    const std::string eventId = platform::crashreport::newUuid();
    // This first line has no '=' and is skipped when the report is read back.
    std::string lines = "orbelin-crash 1\n";
    lines += "dsn=" + oneLine(s.options->dsn) + "\n";
    lines += "event_id=" + eventId + "\n";
    lines += "release=" + oneLine(s.options->release) + "\n";
    lines += "environment=" + oneLine(s.options->environment) + "\n";
    // Only a string id goes into the crash report; other user fields do not.
    if (s.user.is_object() && s.user.contains("id") && s.user["id"].is_string())
        lines += "user=" + oneLine(s.user["id"].get<std::string>()) + "\n";
    for (const auto& [key, value] : s.tags) lines += "tag=" + oneLine(key) + "=" + oneLine(value) + "\n";
    for (const std::string& attachment : s.options->attachments)
        lines += "attachment=" + oneLine(attachment) + "\n";
    const auto path = s.database->pendingFolder() / (eventId + ".crash");
    // Without leave to record the slot is prepared disabled, so a crash writes nothing.
    platform::crashreport::fatal::prepare(lines, path.string(), mayRecord(s));
}

// Starts the handler program detached when a report is pending; it uploads them and exits. A
// missing program is no error: the reports wait for a later start. With nothing pending a start
// costs no fork and exec.
void startHandler(const Scope& s) {
    const sentry_options_s& options = *s.options;
    // An empty path or one that is not executable skips the start.
    if (options.handlerPath.empty() || ::access(options.handlerPath.c_str(), X_OK) != 0) return;
    if (s.database->pending().empty()) return;
    std::vector<std::string> arguments = {options.handlerPath, "--database", s.database->root().string()};
    if (!options.caCerts.empty()) {
        arguments.push_back("--ca-file");
        arguments.push_back(options.caCerts);
    }
    if (!options.requireConsent) arguments.push_back("--no-consent-required");
    std::vector<char*> argv;
    // The pointers point into arguments, built before the fork so the child allocates nothing.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Twice forked, so the handler is nobody's child to wait for; only async-signal-safe calls
    // between fork and exec, and no descriptor of the program (locks, sockets) is inherited.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The first child exits at once and is reaped by the waitpid below; the grandchild, in its
        // own session after setsid, has no parent left to wait for it.
        if (::fork() == 0) {
            ::close_range(3, ~0U, 0);
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    // A failed fork leaves child negative and nothing is started.
    if (child > 0) ::waitpid(child, nullptr, 0);
}

std::string isoTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char buffer[32];
    // UTC to the second with a trailing Z: 20 characters, within the buffer.
    std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

sentry_uuid_t uuidFromText(const std::string& value) {
    sentry_uuid_t uuid{};
    std::size_t byte = 0;
    // | 0x20 lowercases letters so both cases read alike; the text is expected to be hex, as
    // sentry_capture_event checks.
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Dashes are skipped and each digit pair makes one byte: "0123abcd-..." gives 0x01, 0x23,
    // 0xab, 0xcd; at most 16 bytes are filled, the rest stay zero.
    for (std::size_t i = 0; i + 1 < value.size() && byte < 16;) {
        if (value[i] == '-') {
            ++i;
            continue;
        }
        uuid.bytes[byte++] = static_cast<char>(hex(value[i]) << 4 | hex(value[i + 1]));
        i += 2;
    }
    return uuid;
}

void closeLocked(Scope& s) {
    // When not initialised, user and tags are kept, so values set before sentry_init survive into
    // it.
    if (!s.options) return;
    // The signal handler goes first, so a crash after close writes no report.
    platform::crashreport::fatal::uninstall();
    s.options.reset();
    s.database.reset();
    s.user = nullptr;
    s.tags.clear();
    // The next init reads the stored answer again.
    s.consent = Consent::unknown;
}

}  // namespace

extern "C" {

sentry_value_t sentry_value_new_null(void) {
    sentry_value_t value;
    value._bits = 0;
    return value;
}

sentry_value_t sentry_value_new_object(void) {
    return wrap(json::object());
}

sentry_value_t sentry_value_new_string(const char* value) {
    return wrap(text(value));
}

int sentry_value_set_by_key(sentry_value_t value, const char* k, sentry_value_t v) {
    Node* target = node(value);
    const bool ok = target && k && target->value.is_object();
    // v's JSON is copied under the key, replacing any earlier value.
    if (ok) target->value[k] = toJson(v);
    // v is consumed whether or not it was stored; 0 means stored.
    sentry_value_decref(v);
    return ok ? 0 : 1;
}

void sentry_value_incref(sentry_value_t value) {
    if (Node* n = node(value)) n->references.fetch_add(1);
}

void sentry_value_decref(sentry_value_t value) {
    Node* n = node(value);
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (n && n->references.fetch_sub(1) == 1) delete n;
}

int sentry_value_is_null(sentry_value_t value) {
    // Both the null handle and a wrapped JSON null count as null.
    return node(value) == nullptr || node(value)->value.is_null();
}

sentry_value_t sentry_value_new_event(void) {
    return wrap(json{{"event_id", platform::crashreport::newUuid()}, {"timestamp", isoTimestamp()}});
}

sentry_value_t sentry_value_new_exception(const char* type, const char* value) {
    return wrap(json{{"type", text(type)}, {"value", text(value)}});
}

void sentry_value_set_stacktrace(sentry_value_t value, void** ips, size_t len) {
    Node* target = node(value);
    if (!target || !target->value.is_object()) return;
    json frames = json::array();
    for (size_t i = 0; ips && i < len; ++i) {
        char address[32];
        // Each address becomes a hex string; a null ips gives an empty frame list.
        std::snprintf(address, sizeof(address), "0x%zx", reinterpret_cast<std::uintptr_t>(ips[i]));
        frames.push_back({{"instruction_addr", address}});
    }
    target->value["stacktrace"] = {{"frames", frames}};
}

void sentry_event_add_exception(sentry_value_t event, sentry_value_t exception) {
    Node* target = node(event);
    if (target && target->value.is_object() && node(exception)) {
        json& values = target->value["exception"]["values"];
        // Creates exception.values when the event has none; exception is consumed either way.
        if (!values.is_array()) values = json::array();
        values.push_back(toJson(exception));
    }
    sentry_value_decref(exception);
}

sentry_uuid_t sentry_uuid_nil(void) {
    return sentry_uuid_t{};
}

int sentry_uuid_is_nil(const sentry_uuid_t* uuid) {
    for (char byte : uuid->bytes)
        if (byte != 0) return 0;
    return 1;
}

// str needs 37 chars: 32 hex digits, 4 dashes and the NUL.
void sentry_uuid_as_string(const sentry_uuid_t* uuid, char str[37]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::size_t at = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) str[at++] = '-';
        const auto byte = static_cast<unsigned char>(uuid->bytes[i]);
        str[at++] = digits[byte >> 4];
        str[at++] = digits[byte & 0x0F];
    }
    str[at] = '\0';
}

sentry_options_t* sentry_options_new(void) {
    return new sentry_options_s;
}

void sentry_options_free(sentry_options_t* opts) {
    // Only for options never passed to sentry_init, which owns them.
    delete opts;
}

void sentry_options_set_dsn(sentry_options_t* opts, const char* dsn) {
    if (opts) opts->dsn = text(dsn);
}

void sentry_options_set_release(sentry_options_t* opts, const char* release) {
    if (opts) opts->release = text(release);
}

void sentry_options_set_environment(sentry_options_t* opts, const char* environment) {
    if (opts) opts->environment = text(environment);
}

void sentry_options_set_require_user_consent(sentry_options_t* opts, int val) {
    if (opts) opts->requireConsent = val != 0;
}

void sentry_options_set_database_path(sentry_options_t* opts, const char* path) {
    if (opts && path) opts->databasePath = path;
}

void sentry_options_set_database_pathw(sentry_options_t* opts, const wchar_t* path) {
    if (opts && path) opts->databasePath = platform::text::toUtf8(path);
}

void sentry_options_set_handler_path(sentry_options_t* opts, const char* path) {
    // A null or empty path means no handler program is started.
    if (opts) opts->handlerPath = text(path);
}

void sentry_options_set_handler_pathw(sentry_options_t* opts, const wchar_t* path) {
    if (opts) opts->handlerPath = path ? platform::text::toUtf8(path) : "";
}

void sentry_options_add_attachment(sentry_options_t* opts, const char* path) {
    // Null and empty paths are ignored; the files are read at each capture, and for a crash when
    // its report becomes an envelope.
    if (opts && path && *path) opts->attachments.emplace_back(path);
}

void sentry_options_add_attachmentw(sentry_options_t* opts, const wchar_t* path) {
    if (opts && path && *path) opts->attachments.push_back(platform::text::toUtf8(path));
}

void sentry_options_set_ca_certs(sentry_options_t* opts, const char* path) {
    // Null or empty passes no --ca-file to the handler.
    if (opts) opts->caCerts = text(path);
}

int sentry_init(sentry_options_t* options) {
    // Ownership passes in on every call, failures included.
    std::unique_ptr<sentry_options_s> owned(options);
    if (!owned) return 1;
    Scope& s = scope();
    std::lock_guard lock(s.mutex);
    // A repeated init first closes the previous state.
    closeLocked(s);
    Database database{owned->databasePath};
    // On failure the scope stays closed and 1 is returned.
    if (!database.create()) return 1;
    s.database = database;
    s.consent = database.consent();
    s.options = std::move(owned);
    // install comes before prepareCrashReport; on a first init a crash in between writes nothing,
    // as no slot is published yet.
    platform::crashreport::fatal::install();
    prepareCrashReport(s);
    // Without consent the handler would send nothing; the consent's arrival starts it then.
    if (mayRecord(s)) startHandler(s);
    return 0;
}

int sentry_close(void) {
    Scope& s = scope();
    std::lock_guard lock(s.mutex);
    if (!s.options) return 1;
    closeLocked(s);
    return 0;
}

void sentry_user_consent_give(void) {
    Scope& s = scope();
    std::lock_guard lock(s.mutex);
    if (!s.options) return;
    const bool couldRecord = mayRecord(s);
    // The stored answer is written only when it changes: most starts give the one they read.
    if (s.consent != Consent::given) s.database->setConsent(Consent::given);
    s.consent = Consent::given;
    // Re-prepared enabled, so a crash from now on is written.
    prepareCrashReport(s);
    // Started once per start: by init when it could record already, else now.
    if (!couldRecord) startHandler(s);
}

void sentry_user_consent_revoke(void) {
    Scope& s = scope();
    std::lock_guard lock(s.mutex);
    if (!s.options) return;
    if (s.consent != Consent::revoked) s.database->setConsent(Consent::revoked);
    s.consent = Consent::revoked;
    // With consent required the prepared report is now disabled; reports already pending are not
    // removed here.
    prepareCrashReport(s);
}

void sentry_set_user(sentry_value_t user) {
    Scope& s = scope();
    {
        std::lock_guard lock(s.mutex);
        // Stored even before init; a null handle stores JSON null, which sentry_capture_event then
        // leaves out.
        s.user = toJson(user);
        if (s.options) prepareCrashReport(s);
    }
    sentry_value_decref(user);
}

void sentry_set_tag(const char* key, const char* value) {
    if (!key) return;
    Scope& s = scope();
    std::lock_guard lock(s.mutex);
    s.tags[key] = text(value);
    // A null value was stored as an empty tag; the crash report is re-prepared to carry it.
    if (s.options) prepareCrashReport(s);
}

sentry_uuid_t sentry_capture_event(sentry_value_t event) {
    json payload = toJson(event);
    // The event is consumed on every path, the early returns included.
    sentry_value_decref(event);
    Scope& s = scope();
    std::lock_guard lock(s.mutex);
    if (!s.options || !payload.is_object() || !mayRecord(s)) return sentry_uuid_nil();

    // The id names the report's file: anything but a plain id is replaced.
    const auto& id = payload["event_id"];
    // Only 36 hex digits and dashes pass, so the id names a plain file in pending; an id like
    // "../x" is replaced.
    if (!id.is_string() || id.get<std::string>().size() != 36 ||
        id.get<std::string>().find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos)
        payload["event_id"] = platform::crashreport::newUuid();
    const std::string eventId = payload["event_id"].get<std::string>();
    payload["platform"] = "native";
    // A level in the event is kept, while platform is always set to native.
    if (!payload.contains("level")) payload["level"] = "error";
    if (!s.options->release.empty()) payload["release"] = s.options->release;
    if (!s.options->environment.empty()) payload["environment"] = s.options->environment;
    if (!s.user.is_null()) payload["user"] = s.user;
    for (const auto& [key, value] : s.tags)
        if (!payload["tags"].contains(key)) payload["tags"][key] = value;
    payload["sdk"] = {{"name", "orbelin.crashreport"}, {"version", "0.5.0"}};

    std::vector<platform::crashreport::Attachment> attachments;
    for (const std::string& path : s.options->attachments) {
        // An attachment that can't be read is left out; the event is still written.
        if (auto attachment = platform::crashreport::readAttachment(path))
            attachments.push_back(std::move(*attachment));
    }
    const std::string envelope =
        platform::crashreport::makeEnvelope(eventId, s.options->dsn, payload, attachments);
    // A failed write returns the nil id and starts nothing.
    if (!platform::files::writeFileAtomically(s.database->pendingFolder() / (eventId + ".envelope"),
                                              envelope))
        return sentry_uuid_nil();
    startHandler(s);
    return uuidFromText(eventId);
}

}  // extern "C"
