/*
 * Answers the HTTP routes of the backend and of its control interface. route checks the API key,
 * lets the store replay POSTs that carry an idempotency-key, and hands the rest to dispatch, which
 * picks a handler by method and exact path or prefix. Handlers check required query parameters,
 * parse JSON bodies without exceptions, record or read data through the Store, and return a Reply.
 * control is gated by a token header and drives the Script, the RequestLog and the Store directly.
 * It is answered before any logging or scripting by the server.
 */
#include "backend/Service.h"

#include <openssl/crypto.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace backend {
namespace {

using nlohmann::json;

// Put before the "@" of the crash-report address that config hands out.
const char* const kDsnKey = "0123456789abcdef0123456789abcdef";

// Bodies that clients sent may hold invalid UTF-8; they are shown with replacement characters.
Reply jsonReply(int status, const json& body) {
    // The replace handler writes invalid UTF-8 as replacement characters instead of letting dump
    // throw.
    return Reply{status, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json", {}};
}

Reply message(int status, const std::string& text) {
    return jsonReply(status, {{"message", text}});
}

std::string param(const Request& request, const std::string& name) {
    auto it = request.query.find(name);
    // An absent parameter and an empty one both come back as an empty string, so callers cannot
    // tell them apart.
    return it == request.query.end() ? std::string() : it->second;
}

// Empty when every name is present with a non-empty value; else the refusal.
std::optional<Reply> requireParams(const Request& request, std::initializer_list<const char*> names) {
    // Only the first missing name, in the order listed, is reported. With productId and distId
    // both absent, the text names productId.
    for (const char* name : names)
        if (param(request, name).empty())
            return message(400, std::string("Missing required parameter: ") + name);
    return std::nullopt;
}

std::optional<json> parseBody(const Request& request) {
    // Parsing with exceptions off: malformed or empty text gives a discarded value, which becomes
    // nullopt.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return body;
}

// The routes that require the API key. /collect, downloads, static files, the appcast and crash
// envelopes are answered without it.
bool isBackendRoute(const std::string& path) {
    return path == "/apps/config" || path == "/dist/match" || path == "/telemetry" ||
           path == "/telemetry/ping" || path == "/offers" || path.rfind("/sweepstakes/", 0) == 0;
}

bool safeFileName(const std::string& name) {
    // A name must not start with a dot and has no slash, so ".", "..", hidden names and any path
    // with a separator are refused.
    static const std::regex pattern("[A-Za-z0-9_-][A-Za-z0-9._-]*");
    return std::regex_match(name, pattern);
}

// The smallest valid PNG: one transparent pixel.
const unsigned char kPixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
    0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
    0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

// Keeps references to the store, script and log, so all three must outlive the service.
Service::Service(Store& store_, Script& script_, RequestLog& log_, ServiceOptions options_,
                 std::string baseUrl_)
    : store(store_), script(script_), log(log_), options(std::move(options_)), baseUrl(std::move(baseUrl_)) {}

bool Service::isControl(const std::string& path) {
    // Only paths under "/_control/" count, so "/_control" itself goes to the normal routes.
    return path.rfind("/_control/", 0) == 0;
}

json Service::toJson(const Request& request) {
    // The body is stored as a JSON string, which is what RequestLog counts toward its byte bound.
    // time_ms is wall-clock milliseconds since the epoch.
    return {{"method", request.method},
            {"path", request.path},
            {"query", request.rawQuery},
            {"params", request.query},
            {"headers", request.headers},
            {"body", request.body},
            {"time_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count()}};
}

Reply Service::control(const Request& request) {
    // With no token configured, every control route answers 404 as if it did not exist.
    if (options.controlToken.empty()) return message(404, "Not found");
    const auto token = request.headers.find("x-control-token");
    // The length is checked first. CRYPTO_memcmp then compares equal-length texts in a time that
    // does not depend on where they differ.
    if (token == request.headers.end() || token->second.size() != options.controlToken.size() ||
        CRYPTO_memcmp(token->second.data(), options.controlToken.data(), token->second.size()) != 0)
        return message(403, "Invalid control token");
    const std::string& path = request.path;
    const std::string& method = request.method;
    // An optional ?path= narrows the list to requests of that exact path.
    if (path == "/_control/requests" && method == "GET")
        return jsonReply(200, log.list(param(request, "path")));
    if ((path == "/_control/requests" && method == "DELETE") ||
        (path == "/_control/requests/clear" && method == "POST")) {
        log.clear();
        return jsonReply(200, json::object());
    }
    if ((path == "/_control/script" && method == "DELETE") ||
        (path == "/_control/script/clear" && method == "POST")) {
        script.clear();
        return jsonReply(200, json::object());
    }
    // Reset clears the script and the request log but leaves the store's data as it is.
    if (path == "/_control/reset" && method == "POST") {
        script.clear();
        log.clear();
        return jsonReply(200, json::object());
    }
    if (path == "/_control/state" && method == "GET") return jsonReply(200, store.snapshot());
    // Every remaining control route is a POST with a JSON body. Any other method is answered 404
    // here.
    if (method != "POST") return message(404, "Unknown control route");

    auto body = parseBody(request);
    if (!body) return message(400, "The body is not JSON");
    // at throws on a missing key and get throws on a wrong type. Both become a 400 carrying the
    // exception text.
    try {
        if (path == "/_control/script") {
            script.add(*body);
            return jsonReply(200, json::object());
        }
        // prize is optional and defaults to 0.
        if (path == "/_control/winner") {
            store.addWinner(body->at("promotion_id").get<std::string>(),
                            body->at("user_id").get<std::string>(), body->value("prize", std::int64_t{0}));
            return jsonReply(200, json::object());
        }
        if (path == "/_control/promotion") {
            store.putPromotion(body->at("id").get<std::string>(), body->at("title").get<std::string>(),
                               body->at("start_ts").get<std::int64_t>(),
                               body->at("end_ts").get<std::int64_t>());
            return jsonReply(200, json::object());
        }
        if (path == "/_control/offers") {
            // Accepts either {"data": [...]} or a bare array. An object without "data" throws from
            // at and is answered 400.
            const json& list = body->is_object() ? body->at("data") : *body;
            if (!list.is_array()) return message(400, "Offers must be an array");
            store.putOffers(list);
            return jsonReply(200, json::object());
        }
    } catch (const std::exception& e) {
        return message(400, e.what());
    }
    // Reached by a POST with valid JSON to a control path no branch above handles.
    return message(404, "Unknown control route");
}

std::optional<Reply> Service::refuseWithoutKey(const Request& request) const {
    // No key is required when none is configured, or for routes outside isBackendRoute.
    if (!isBackendRoute(request.path) || options.apiKey.empty()) return std::nullopt;
    auto key = request.headers.find("x-api-key");
    if (key == request.headers.end() || key->second != options.apiKey) return message(401, "Invalid API key");
    return std::nullopt;
}

Reply Service::route(const Request& request) {
    const std::string& path = request.path;
    const std::string& method = request.method;
    // Checked again here so that route refuses a request on its own, even when its caller skipped
    // the check.
    if (auto refusal = refuseWithoutKey(request)) return *refusal;
    const auto key = request.headers.find("idempotency-key");
    // Only POSTs with a non-empty idempotency-key go through the store. The lambda runs dispatch
    // and returns the status, content type and body, and the reply built from the store's result
    // carries no extra headers.
    if (method == "POST" && key != request.headers.end() && !key->second.empty()) {
        const KeptReply kept = store.applyOnce(method, path, key->second, [&] {
            const Reply reply = dispatch(request);
            return KeptReply{reply.status, reply.contentType, reply.body};
        });
        return Reply{kept.status, kept.body, kept.contentType, {}};
    }
    return dispatch(request);
}

Reply Service::dispatch(const Request& request) {
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (method == "GET") {
        if (path == "/apps/config") return config(request);
        if (path == "/dist/match") return distMatch(request);
        if (path == "/offers") return offers(request);
        if (path == "/sweepstakes/promotions") return promotions(request);
        if (path == "/sweepstakes/winners") return winners(request);
        // Any path longer than 12 characters that ends in "/appcast.xml", such as
        // "/x/appcast.xml", gets the appcast. "/appcast.xml" alone is exactly 12 characters and
        // falls through to 404.
        if (path.size() > 12 && path.compare(path.size() - 12, 12, "/appcast.xml") == 0)
            return appcast(request);
        // substr(11) drops "/downloads/". A name like "a/b" left over is then refused by
        // safeFileName.
        if (path.rfind("/downloads/", 0) == 0) return download(path.substr(11));
        if (path.rfind("/static/", 0) == 0) return staticFile(path.substr(8));
    } else if (method == "POST") {
        if (path == "/telemetry") return telemetry(request);
        if (path == "/telemetry/ping") return ping(request);
        if (path == "/sweepstakes/join-sweepstake") return join(request);
        if (path == "/sweepstakes/add-entries") return addEntries(request);
        if (path == "/collect") return collect(request);
        // regex_match needs the whole path to fit: "/api/42/envelope" or "/api/42/envelope/" gives
        // project "42".
        static const std::regex envelope("/api/([0-9]+)/envelope/?");
        std::smatch match;
        if (std::regex_match(path, match, envelope)) return crashReport(request, match[1].str());
    }
    return message(404, "Not found");
}

Reply Service::config(const Request& request) {
    if (auto refused = requireParams(request, {"productId", "distId"})) return *refused;
    json config = {{"tolvaneSdkKey", ""},
                   {"api", {{"baseUrl", baseUrl}, {"apiKey", options.apiKey}}},
                   {"update",
                    {{"appCastUrl", baseUrl + "/orbelin/windows/appcast.xml"},
                     {"version", options.appcastVersion},
                     {"downloadUrl", baseUrl + "/downloads/orbelin-" + options.appcastVersion + ".tar.gz"}}},
                   {"extra",
                    {{"sentryDsn", "https://" + std::string(kDsnKey) + "@" +
                                       baseUrl.substr(baseUrl.find("://") + 3) + "/1"},
                     {"sentrySourceName", "Orbelin"}}},
                   {"minActivityPing", 60},
                   {"maxActivityPing", 3840}};
    return jsonReply(200, {{"distId", param(request, "distId")}, {"config", config}});
}

Reply Service::distMatch(const Request& request) {
    if (auto refused = requireParams(request, {"productId", "distId"})) return *refused;
    // Short query names are copied under long keys, and only when non-empty: ?cid=7 adds
    // campaignId "7", while an empty sid adds nothing.
    json params = {{"trackingId", "UA-00000000-1"}};
    static const std::pair<const char*, const char*> names[] = {
        {"cid", "campaignId"}, {"sid", "subCampaignId"}, {"pid", "publisherId"},
        {"oid", "offerId"},    {"uid", "uniqueId"},      {"pbid", "postbackId"}};
    for (const auto& [option, key] : names) {
        const std::string value = param(request, option);
        if (!value.empty()) params[key] = value;
    }
    return jsonReply(200, {{"distId", param(request, "distId")},
                           {"installType", param(request, "installType")},
                           {"params", params}});
}

Reply Service::telemetry(const Request& request) {
    auto envelope = parseBody(request);
    // The envelope must be a JSON object. The name comes from info.name when info is an object,
    // otherwise it is empty, and the raw body is what gets stored.
    if (!envelope || !envelope->is_object()) return message(400, "The envelope is not a JSON object");
    std::string name;
    if (envelope->contains("info") && (*envelope)["info"].is_object())
        name = (*envelope)["info"].value("name", std::string());
    store.recordTelemetry(name, request.body);
    return jsonReply(200, json::object());
}

Reply Service::ping(const Request& request) {
    if (auto refused = requireParams(request, {"source", "productId", "distId"})) return *refused;
    auto envelope = parseBody(request);
    if (!envelope || !envelope->is_object()) return message(400, "The ping is not a JSON object");
    // env is optional and is passed as an empty string when absent. The answer tells the client
    // the configured ping interval.
    store.recordPing(param(request, "source"), param(request, "productId"), param(request, "distId"),
                     param(request, "env"), request.body);
    return jsonReply(200, {{"interval", options.pingIntervalSeconds}});
}

Reply Service::offers(const Request& request) {
    if (auto refused = requireParams(request, {"product_id"})) return *refused;
    return jsonReply(200, {{"data", store.offers(baseUrl)}});
}

Reply Service::promotions(const Request& request) {
    if (auto refused = requireParams(request, {"product_id", "anon_id"})) return *refused;
    return jsonReply(200, store.promotions(nowSeconds()));
}

Reply Service::winners(const Request& request) {
    if (auto refused = requireParams(request, {"product_id", "user_id", "promotion_id"})) return *refused;
    return jsonReply(200, store.winners(param(request, "promotion_id"), param(request, "user_id")));
}

Reply Service::join(const Request& request) {
    if (auto refused = requireParams(request, {"product_id", "promotion_id"})) return *refused;
    auto body = parseBody(request);
    // Checked before the promotion lookup, so a bad body gets 400 even for an unknown promotion.
    if (!body || !body->is_object() || !body->contains("email") || !(*body)["email"].is_string())
        return message(400, "The body needs an \"email\" text");
    const std::string promotion = param(request, "promotion_id");
    if (!store.promotionExists(promotion)) return message(404, "Unknown promotion");
    store.join(promotion, (*body)["email"].get<std::string>());
    return jsonReply(200, {{"joined", true}});
}

Reply Service::addEntries(const Request& request) {
    if (auto refused = requireParams(request, {"product_id", "promotion_id"})) return *refused;
    auto body = parseBody(request);
    // is_number_unsigned accepts only non-negative integers: 5 passes, while -5, 2.5 and "5" are
    // refused.
    if (!body || !body->is_object() || !body->contains("email") || !(*body)["email"].is_string() ||
        !body->contains("points") || !(*body)["points"].is_number_unsigned())
        return message(400, "The body needs an \"email\" text and unsigned \"points\"");
    const std::string promotion = param(request, "promotion_id");
    if (!store.promotionExists(promotion)) return message(404, "Unknown promotion");
    const auto points = (*body)["points"].get<std::int64_t>();
    store.addEntries(promotion, (*body)["email"].get<std::string>(),
                     body->value("description", std::string()), points);
    return jsonReply(200, {{"added", points}});
}

Reply Service::collect(const Request& request) {
    // The raw body is recorded and answered with an empty text body, whatever it holds.
    store.recordHit(request.body);
    return Reply{200, std::string(), "text/plain", {}};
}

// The request is ignored. The feed always offers options.appcastVersion with a download under
// baseUrl, a length of 0 and an empty signature.
Reply Service::appcast(const Request&) {
    const std::string& version = options.appcastVersion;
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<rss version=\"2.0\" xmlns:sparkle=\"urn:orbelin:updates\">\n"
        << "  <channel>\n    <title>Orbelin</title>\n"
        << "    <item>\n      <title>Version " << version << "</title>\n"
        << "      <sparkle:version>" << version << "</sparkle:version>\n"
        << "      <enclosure url=\"" << baseUrl << "/downloads/orbelin-" << version
        << ".tar.gz\" sparkle:version=\"" << version
        << "\" length=\"0\" type=\"application/octet-stream\" sparkle:dsaSignature=\"\"/>\n"
        << "    </item>\n  </channel>\n</rss>\n";
    return Reply{200, xml.str(), "application/xml", {}};
}

Reply Service::crashReport(const Request& request, const std::string& project) {
    // Recorded before any parsing, so even a malformed envelope is kept. The header is the text up
    // to the first newline, or the whole body when there is none, and a missing event_id gives an
    // empty id.
    store.recordCrashReport(project, request.body);
    // The first line of an envelope is its header, which names the event.
    json header = json::parse(request.body.substr(0, request.body.find('\n')), nullptr, false);
    std::string id;
    if (header.is_object()) id = header.value("event_id", std::string());
    return jsonReply(200, {{"id", id}});
}

Reply Service::download(const std::string& name) {
    // Only plain names inside the state folder's downloads folder are served.
    if (!safeFileName(name)) return message(404, "Not found");
    // The whole file is read into memory for the reply. A missing or unreadable file answers 404.
    std::ifstream file(options.stateDir / "downloads" / name, std::ios::binary);
    if (!file) return message(404, "Not found");
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return Reply{200, bytes.str(), "application/octet-stream", {}};
}

Reply Service::staticFile(const std::string& name) {
    if (!safeFileName(name)) return message(404, "Not found");
    // Every safe name ending in ".png" gets the same one-pixel image, and every ".html" name gets
    // the same small page.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
        return Reply{200, std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel), "image/png", {}};
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0)
        return Reply{
            200, "<!DOCTYPE html><html><body><p>Demo partner page</p></body></html>", "text/html", {}};
    return message(404, "Not found");
}

}  // namespace backend
