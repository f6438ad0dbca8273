// The telemetry client against the stand-in backend: what each builder posts, queued or at once.

#include "common/RequestException.h"
#include "common/TelemetryApi.h"
#include "tests/integration/TelemetryBackend.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

#include <functional>

using common::TelemetryApi;
using nlohmann::json;
using testing_support::BackendProcess;

namespace {

class TelemetryApiBackendTest : public ::testing::Test {
  protected:
    TelemetryApiBackendTest() : backend({"--api-key", "test-key"}) {}

    std::unique_ptr<TelemetryApi> make(const std::string& key = "test-key") {
        const std::string url = backend.baseUrl() + "/telemetry";
        return std::make_unique<TelemetryApi>(testing_support::telemetryParams(url, key), backend.client(url),
                                              testing_support::trustingDispatchers(backend));
    }

    // The envelopes the backend received, oldest first.
    std::vector<json> received() {
        std::vector<json> envelopes;
        for (const json& request : backend.requests("/telemetry"))
            envelopes.push_back(json::parse(request.at("body").get<std::string>()));
        return envelopes;
    }

    BackendProcess backend;
};

}  // namespace

TEST_F(TelemetryApiBackendTest, BuildersPostTheirEvents) {
    common::InstallInfo install{"2026-01-02", "s1", "d1", "UA-1", {{"cid", "c1"}}, "1700000000"};
    common::TrackingParams matched;
    matched.offerId = "o1";
    const struct {
        const char* type;
        const char* name;
        json data;
        std::function<void(TelemetryApi&)> send;
    } cases[] = {
        {"Info",
         "DailyPing",
         {{"points", 3}},
         [](TelemetryApi& t) {
             t.sendDailyPing({{"points", 3}});
         }},
        {"Error",
         "KestroError",
         {{"reason", "r"}},
         [](TelemetryApi& t) { t.sendError("KestroError", "r", json::object()); }},
        {"Error", "E1", {{"reason", "r"}}, [](TelemetryApi& t) { t.sendError("E1", "r", nullptr); }},
        {"Error", "E2", {{"reason", "r"}}, [](TelemetryApi& t) { t.sendError("E2", "r", json::array()); }},
        {"Error",
         "E3",
         {{"reason", "r"}, {"a", 1}},
         [](TelemetryApi& t) {
             t.sendError("E3", "r", {{"a", 1}});
         }},
        {"Error", "E4", json::object(),
         [](TelemetryApi& t) {
             t.sendError("E4", "r", {{"reason", nullptr}});
         }},
        {"Error", "E5", "whole", [](TelemetryApi& t) { t.sendError("E5", "r", "whole"); }},
        {"Error",
         "External",
         {{"msg", "m"}, {"reqUrl", "/offers"}, {"reqData", "q"}, {"resBody", "b"}, {"resCode", "503"}},
         [](TelemetryApi& t) { t.sendExternal("m", "/offers", "q", "b", 503); }},
        {"Info",
         "FirstRun",
         {{"downloadDate", "2026-01-02"},
          {"installerSessionId", "s1"},
          {"distId", "d1"},
          {"source", "UA-1"},
          {"trackingOptions", {{"cid", "c1"}}},
          {"installDate", "1700000000"},
          {"matchedParams", {{"offerId", "o1"}}}},
         [&](TelemetryApi& t) { t.sendFirstRun(install, matched); }},
        {"Info",
         "FirstRun",
         {{"installerSessionId", "N/A"}, {"distId", "N/A"}, {"source", "N/A"}},
         [](TelemetryApi& t) { t.sendFirstRun({}, {}); }},
        {"Info",
         "KestroSignup",
         {{"partner", "k"}},
         [](TelemetryApi& t) {
             t.sendEvent("KestroSignup", {{"partner", "k"}});
         }},
        {"Error",
         "MatchDistribution",
         {{"downloadDate", "2026-01-02"},
          {"installerSessionId", "s1"},
          {"distId", "d1"},
          {"source", "UA-1"},
          {"trackingOptions", {{"cid", "c1"}}},
          {"message", "timeout"}},
         [&](TelemetryApi& t) { t.sendMatchDistribution("timeout", install); }},
        {"Info", "Quit", {{"button", "tray"}}, [](TelemetryApi& t) { t.sendQuit("tray"); }},
        {"Info", "Screen", {{"view", "Dashboard"}}, [](TelemetryApi& t) { t.sendScreen("Dashboard"); }},
        {"Warning",
         "MultiInstance",
         {{"reason", "Attempt to start 2nd instance"}},
         [](TelemetryApi& t) { t.sendWarning("MultiInstance", "Attempt to start 2nd instance"); }},
    };
    {
        auto api = make();
        api->send(nullptr);
        for (const auto& c : cases) c.send(*api);
    }  // destruction posts every queued event once

    const std::vector<json> envelopes = received();
    ASSERT_EQ(envelopes.size(), std::size(cases));
    for (std::size_t i = 0; i < envelopes.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const json expectedInfo = {{"type", c.type},      {"name", c.name},
                                   {"anonId", "anon-1"},  {"productId", "orbelin"},
                                   {"version", "0.17.0"}, {"sessionId", "anon1700000000"}};
        EXPECT_EQ(envelopes[i]["info"], expectedInfo);
        EXPECT_EQ(envelopes[i]["data"], c.data);
        EXPECT_TRUE(envelopes[i]["@timestamp"].is_number_integer());
    }
    const json headers = backend.requests("/telemetry").at(0)["headers"];
    EXPECT_EQ(headers["x-api-key"], "test-key");
    EXPECT_EQ(headers["content-type"], "application/json");
}

TEST_F(TelemetryApiBackendTest, SendSyncDeliversBeforeReturning) {
    auto api = make();
    api->sendSync(std::make_unique<telemetry::Event>(telemetry::EventType::Action, "PostbackRequest",
                                                     json{{"hash", "h"}}));
    const std::vector<json> envelopes = received();
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(envelopes[0]["info"]["type"], "Action");
    EXPECT_EQ(envelopes[0]["data"], (json{{"hash", "h"}}));
    EXPECT_EQ(backend.requests("/telemetry").at(0)["query"], "");
}

TEST_F(TelemetryApiBackendTest, SendSyncRaisesOnRefusal) {
    const auto statusOf = [](TelemetryApi& api) {
        try {
            api.sendSync(
                std::make_unique<telemetry::Event>(telemetry::EventType::Action, "PostbackRequest", nullptr));
        } catch (const common::RequestException& e) {
            EXPECT_EQ(e.getMessage(), "Request failed");
            EXPECT_FALSE(e.getRequestBody().empty());
            return e.getStatusCode();
        }
        return 200;
    };
    auto wrongKey = make("wrong-key");
    EXPECT_EQ(statusOf(*wrongKey), 401);

    auto api = make();
    backend.script({{"route", "/telemetry"}, {"status", 204}, {"body", ""}, {"times", 1}});
    EXPECT_EQ(statusOf(*api), 204);
    EXPECT_EQ(statusOf(*api), 200);
}

TEST_F(TelemetryApiBackendTest, NoKeyNoHeaders) {
    BackendProcess open;  // a service that asks for no key
    const std::string url = open.baseUrl() + "/telemetry";
    {
        TelemetryApi api(common::TelemetryApiParams{url, "", "a", "orbelin", "0.17.0", "s"}, open.client(url),
                         [&open](const std::string& target, const http::Headers& headers) {
                             return std::make_unique<analytics::EventDispatcher>(
                                 target, headers, [&open] { return open.client(std::string()); },
                                 analytics::EventDispatcher::kShutdownBudget);
                         });
        api.sendScreen("Dashboard");
        api.sendSync(std::make_unique<telemetry::Event>(telemetry::EventType::Info, "Sync", nullptr));
    }
    const json requests = open.requests("/telemetry");
    ASSERT_EQ(requests.size(), 2u);
    for (const json& request : requests) {
        EXPECT_FALSE(request["headers"].contains("x-api-key"));
        EXPECT_FALSE(request["headers"].contains("content-type"));
    }
}
