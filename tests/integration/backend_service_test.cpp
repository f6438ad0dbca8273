// The stand-in backend as the clients meet it: every route's main answer, its refusals, and the
// scripted failures the other tests rely on.

#include "common/BackendApi.h"
#include "tests/support/BackendProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

using nlohmann::json;
using testing_support::BackendProcess;
using Q = common::BackendApi::QueryParameters;

namespace {

// A client of the JSON family, as the sweepstakes and offers clients are.
class Client : public common::BackendApi {
  public:
    // Keeps the API key that getHeaders uses for every request this client sends.
    Client(std::unique_ptr<http::IClient> client_, std::string key_)
        : BackendApi(std::move(client_)), key(std::move(key_)) {}
    // The test of key checks shows that with an empty key jsonHeaders sends no headers at all, not
    // even Content-Type.
    http::Headers getHeaders() override { return jsonHeaders(key); }

  private:
    std::string key;
};

// nlohmann's parse throws on a body that is not JSON, so a caller of this helper expects a JSON
// reply.
json parse(const http::Response& response) {
    return json::parse(response.body);
}

// Each test gets its own backend started with "--api-key test-key", and a client that sends that
// same key.
class BackendServiceTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, backend before api, so the backend is
    // running before api asks it for a client.
    BackendServiceTest() : backend({"--api-key", "test-key"}), api(backend.client(), "test-key") {}

    // Returns the id of the first promotion listed for "orbelin". CurrentPromotionComesFirst shows
    // that this is the promotion running now.
    std::string promotionId() {
        return parse(api.get(Client::makeUrl("/sweepstakes/promotions",
                                             {{"product_id", "orbelin"}, {"anon_id", "a"}})))
            .at(0)
            .at("id");
    }
    // Builds the query shared by the join and add-entries routes. Only the path and the promotion
    // change between calls.
    std::string sweepstakesUrl(const std::string& path, const std::string& promotion) {
        return Client::makeUrl(path, {{"product_id", "orbelin"},
                                      {"anon_id", "a"},
                                      {"promotion_id", promotion},
                                      {"app_version", "0.17.0"}});
    }

    BackendProcess backend;
    Client api;
};

// A missing key and a wrong key both get 401, and the right key gets 200, on the same config URL.
TEST_F(BackendServiceTest, BackendRoutesRequireTheApiKey) {
    const std::string url =
        Client::makeUrl("/apps/config", {{"productId", "orbelin"}, {"distId", "default"}});
    Client withoutKey(backend.client(), "");
    Client wrongKey(backend.client(), "other");
    EXPECT_EQ(withoutKey.get(url).status, 401);
    EXPECT_EQ(wrongKey.get(url).status, 401);
    EXPECT_EQ(api.get(url).status, 200);
    // The collector and the update feed are other services and ask for no key.
    EXPECT_EQ(withoutKey.post("/collect", "v=1").status, 200);
    EXPECT_EQ(withoutKey.get("/orbelin/windows/appcast.xml").status, 200);

    // No key: no headers at all go out, Content-Type included.
    const json sent = backend.requests("/collect").at(0)["headers"];
    EXPECT_FALSE(sent.contains("x-api-key"));
    EXPECT_FALSE(sent.contains("content-type"));
}

// The client encodes reserved characters: "d 1&x" goes out as "d%201%26x" and "n/a" as "n%2Fa",
// and the backend echoes distId decoded. The config it serves points the API and the update feed
// back at this backend.
TEST_F(BackendServiceTest, RemoteConfigurationPointsAtTheService) {
    const auto response = api.get(
        Client::makeUrl("/apps/config", {{"productId", "orbelin"}, {"distId", "d 1&x"}, {"anonId", "n/a"}}));
    ASSERT_EQ(response.status, 200);
    const json reply = parse(response);
    EXPECT_EQ(reply["distId"], "d 1&x");
    EXPECT_EQ(reply["config"]["api"]["baseUrl"], backend.baseUrl());
    EXPECT_EQ(reply["config"]["api"]["apiKey"], "test-key");
    EXPECT_EQ(reply["config"]["update"]["appCastUrl"], backend.baseUrl() + "/orbelin/windows/appcast.xml");
    // The activity ping bounds the backend serves, in the units its config uses.
    EXPECT_EQ(reply["config"]["minActivityPing"], 60);
    EXPECT_EQ(reply["config"]["maxActivityPing"], 3840);
    EXPECT_EQ(backend.requests("/apps/config").at(0)["query"],
              "productId=orbelin&distId=d%201%26x&anonId=n%2Fa");

    // Without distId the config request is refused with 400.
    EXPECT_EQ(api.get(Client::makeUrl("/apps/config", {{"productId", "orbelin"}})).status, 400);
}

// downloadDate is sent even when empty. cid and pbid come back as campaignId and postbackId, and
// offerId is left out because no offer parameter was sent.
TEST_F(BackendServiceTest, DistributionMatchEchoesTheCampaign) {
    const json reply = parse(api.get(Client::makeUrl("/dist/match", {{"productId", "orbelin"},
                                                                     {"distId", "partner"},
                                                                     {"downloadDate", ""},
                                                                     {"anonId", "a"},
                                                                     {"cid", "c1"},
                                                                     {"pbid", "p9"},
                                                                     {"installType", "installPath"}})));
    EXPECT_EQ(reply["distId"], "partner");
    EXPECT_EQ(reply["installType"], "installPath");
    EXPECT_FALSE(reply["params"]["trackingId"].get<std::string>().empty());
    EXPECT_EQ(reply["params"]["campaignId"], "c1");
    EXPECT_EQ(reply["params"]["postbackId"], "p9");
    EXPECT_FALSE(reply["params"].contains("offerId"));
}

// The backend stores only accepted bodies. A body that is not JSON gets 400, and a ping without
// distId gets 400, so the state counts one of each kind.
TEST_F(BackendServiceTest, TelemetryAndPingsAreStored) {
    const std::string envelope = R"({"@timestamp":1,"data":null,"info":{"name":"FirstRun","type":"Info"}})";
    EXPECT_EQ(api.post("/telemetry?source=app&env=prod", envelope).status, 200);
    EXPECT_EQ(api.post("/telemetry?source=app&env=prod", "not json").status, 400);

    const auto ping =
        api.post(Client::makeUrl("/telemetry/ping",
                                 {{"source", "app"}, {"productId", "orbelin"}, {"distId", "default"}}),
                 R"({"data":{"activeTime":600},"info":{"name":"ActivityPing"}})");
    ASSERT_EQ(ping.status, 200);
    // A ping reporting 600 s of active time is answered with a next interval of 300.
    EXPECT_EQ(parse(ping)["interval"], 300);
    EXPECT_EQ(
        api.post(Client::makeUrl("/telemetry/ping", {{"source", "app"}, {"productId", "orbelin"}}), "{}")
            .status,
        400);

    const json state = backend.state();
    EXPECT_EQ(state["telemetry"], 1);
    EXPECT_EQ(state["pings"], 1);
}

// The two demo offers must carry every listed field as a string, numeric points, and a registry
// key under "validation".
TEST_F(BackendServiceTest, OffersComeInTheirOrderWithEveryKey) {
    const auto response = api.get(
        Client::makeUrl("/offers", {{"product_id", "orbelin"}, {"dist_id", "default"}, {"anon_id", "a"}}));
    ASSERT_EQ(response.status, 200);
    const json offers = parse(response)["data"];
    ASSERT_EQ(offers.size(), 2u);
    for (const auto& offer : offers) {
        for (const char* key :
             {"offer_id", "product_id", "company_name", "logo_url", "offer_image_url", "offer_name",
              "offer_text", "offer_url", "offer_how_to_url", "action_button_text"})
            EXPECT_TRUE(offer.at(key).is_string()) << key;
        EXPECT_TRUE(offer.at("conversion_points").is_number());
        EXPECT_TRUE(offer.at("validation").at("win_registry_key").is_string());
        // rfind with a start position of 0 is a prefix test, so every logo URL must begin with
        // this backend's base URL.
        EXPECT_EQ(offer["logo_url"].get<std::string>().rfind(backend.baseUrl(), 0), 0u);
    }
    // Removing the base URL leaves the path, which this client can fetch, so the logo is served by
    // the same backend.
    EXPECT_EQ(api.get(offers[0]["logo_url"].get<std::string>().substr(backend.baseUrl().size())).status, 200);

    // putOffers replaces what "/offers" answers, so the next reply's data is exactly the single
    // offer put here.
    backend.putOffers({{"data", json::array({{{"offer_id", "x"}}})}});
    EXPECT_EQ(parse(api.get("/offers?product_id=orbelin"))["data"], json::array({{{"offer_id", "x"}}}));
}

// The first promotion's window [start_ts, end_ts) holds the current time. Every title must parse
// as an integer, since std::stoll throws otherwise.
TEST_F(BackendServiceTest, CurrentPromotionComesFirst) {
    const json promotions = parse(
        api.get(Client::makeUrl("/sweepstakes/promotions",
                                {{"product_id", "orbelin"}, {"anon_id", "a"}, {"app_version", "0.17.0"}})));
    ASSERT_GE(promotions.size(), 2u);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    EXPECT_LE(promotions[0]["start_ts"].get<std::int64_t>(), now);
    EXPECT_GT(promotions[0]["end_ts"].get<std::int64_t>(), now);
    for (const auto& promotion : promotions)
        EXPECT_NO_THROW(std::stoll(promotion["title"].get<std::string>()));

    // A promotion that starts in a day does not move the current one from the front of the list.
    backend.putPromotion(
        {{"id", "next"}, {"title", "9000"}, {"start_ts", now + 86400}, {"end_ts", now + 2 * 86400}});
    EXPECT_EQ(promotionId(), promotions[0]["id"]);
}

// Winners are empty until addWinner records one. Joining and a positive entry get 200, negative
// points get 400 and an unknown promotion gets 404. Only the accepted calls show up in the stored
// participants and entries.
TEST_F(BackendServiceTest, WinnersJoinAndEntries) {
    const std::string promotion = promotionId();
    const std::string user = "ann_partner@orbelin.example";
    auto winnersUrl = Client::makeUrl("/sweepstakes/winners", {{"product_id", "orbelin"},
                                                               {"anon_id", "a"},
                                                               {"user_id", user},
                                                               {"promotion_id", promotion},
                                                               {"app_version", "0.17.0"}});
    EXPECT_EQ(parse(api.get(winnersUrl)), json::array());
    backend.addWinner(promotion, user, 5000);
    EXPECT_EQ(parse(api.get(winnersUrl)).size(), 1u);

    EXPECT_EQ(
        api.post(sweepstakesUrl("/sweepstakes/join-sweepstake", promotion), json{{"email", user}}.dump())
            .status,
        200);
    EXPECT_EQ(api.post(sweepstakesUrl("/sweepstakes/add-entries", promotion),
                       json{{"description", "Activity"}, {"email", user}, {"points", 100}}.dump())
                  .status,
              200);
    EXPECT_EQ(api.post(sweepstakesUrl("/sweepstakes/add-entries", promotion),
                       json{{"email", user}, {"points", -1}}.dump())
                  .status,
              400);
    EXPECT_EQ(
        api.post(sweepstakesUrl("/sweepstakes/join-sweepstake", "nope"), json{{"email", user}}.dump()).status,
        404);

    const json state = backend.state();
    EXPECT_EQ(state["participants"], json::array({{{"promotion_id", promotion}, {"email", user}}}));
    EXPECT_EQ(
        state["entries"],
        json::array(
            {{{"promotion_id", promotion}, {"email", user}, {"description", "Activity"}, {"points", 100}}}));
}

// These three routes take requests without a key. The crash route reads a newline-separated
// envelope and answers with the event_id from its first line.
TEST_F(BackendServiceTest, CollectorFeedAndCrashReports) {
    Client plain(backend.client(), "");
    EXPECT_EQ(plain.post("/collect", "v=1&t=screenview&cd=Dashboard").status, 200);

    const auto feed = plain.get("/orbelin/windows/appcast.xml");
    EXPECT_EQ(feed.status, 200);
    EXPECT_NE(feed.body.find("sparkle:version=\"0.17.0\""), std::string::npos);

    const auto report =
        plain.post("/api/1/envelope/", "{\"event_id\":\"abc123\"}\n{\"type\":\"event\"}\n{}\n");
    ASSERT_EQ(report.status, 200);
    EXPECT_EQ(parse(report)["id"], "abc123");

    const json state = backend.state();
    EXPECT_EQ(state["hits"], 1);
    EXPECT_EQ(state["crash_reports"], 1);
}

// Only a plain file name inside the downloads folder is served. Both an encoded "..%2F" and a
// literal "../" get 404.
TEST_F(BackendServiceTest, DownloadsServeOnlyPlainNamesOfTheirFolder) {
    std::filesystem::create_directories(backend.stateDir() / "downloads");
    std::ofstream(backend.stateDir() / "downloads" / "orbelin-0.18.0.tar.gz") << "package";
    Client plain(backend.client(), "");
    EXPECT_EQ(plain.get("/downloads/orbelin-0.18.0.tar.gz").body, "package");
    EXPECT_EQ(plain.get("/downloads/..%2Fbackend.db").status, 404);
    EXPECT_EQ(plain.get("/downloads/../ca.pem").status, 404);
}

// A step with "times": 1 answers once with its status and body, and the next request gets the
// normal reply.
TEST_F(BackendServiceTest, ScriptedFailureThenNormalAnswer) {
    backend.script({{"route", "/offers"}, {"status", 503}, {"body", "busy"}, {"times", 1}});
    const auto failed = api.get("/offers?product_id=orbelin");
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.body, "busy");
    EXPECT_EQ(api.get("/offers?product_id=orbelin").status, 200);
}

TEST_F(BackendServiceTest, ScriptedDropIsATransportFailure) {
    backend.script({{"route", "/sweepstakes/*"}, {"drop", true}});
    const auto get =
        api.get(Client::makeUrl("/sweepstakes/promotions", {{"product_id", "orbelin"}, {"anon_id", "a"}}));
    EXPECT_EQ(get.status, 52);
    // The request counts show the GET is sent three times and the POST once.
    EXPECT_EQ(backend.requests("/sweepstakes/promotions").size(), 3u);

    const auto post = api.post(sweepstakesUrl("/sweepstakes/add-entries", "p"), "{}");
    EXPECT_EQ(post.status, 52);
    EXPECT_EQ(backend.requests("/sweepstakes/add-entries").size(), 1u);

    // With the script cleared, the route answers normally again.
    backend.clearScript();
    EXPECT_EQ(
        api.get(Client::makeUrl("/sweepstakes/promotions", {{"product_id", "orbelin"}, {"anon_id", "a"}}))
            .status,
        200);
}

// The delay step applies only to GET requests on "/apps/config". The answer itself is the normal
// one, after at least 300 ms.
TEST_F(BackendServiceTest, ScriptedDelayThenNormalAnswer) {
    backend.script({{"route", "/apps/config"}, {"method", "GET"}, {"delayMs", 300}});
    const auto start = std::chrono::steady_clock::now();
    const auto response = api.get("/apps/config?productId=orbelin&distId=default");
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(parse(response)["distId"], "default");
    EXPECT_GE(took.count(), 300);
}

// A script file passed with --script applies from the first request. A JSON body in a step is
// served as JSON.
TEST(BackendServiceScriptFile, StepsFromTheCommandLineApplyFromTheStart) {
    testing_support::TempDir dir;
    const auto file =
        dir.write("script.json", R"([{"route": "/offers", "status": 500, "body": {"error": "down"}}])");
    BackendProcess backend({"--script", file.string()});
    const auto response = backend.client()->get("/offers?product_id=orbelin", {});
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(json::parse(response.body), (json{{"error", "down"}}));
    // Without --api-key the backend routes take any request.
    EXPECT_EQ(backend.client()->get("/sweepstakes/promotions?product_id=o&anon_id=a", {}).status, 200);
}

// Both processes use the same state folder. The second one reuses the first's CA file and still
// knows the winner added before the restart.
TEST(BackendServiceState, StateSurvivesARestart) {
    testing_support::TempDir dir;
    std::string ca;
    {
        BackendProcess first({}, dir.path());
        ca = first.caFile();
        first.addWinner("demo-past", "kept@example.org", 1);
    }
    BackendProcess second({}, dir.path());
    EXPECT_EQ(second.caFile(), ca);
    const auto winners = second.client()->get(
        "/sweepstakes/winners?product_id=o&user_id=kept%40example.org&promotion_id=demo-past", {});
    EXPECT_EQ(json::parse(winners.body).size(), 1u);
}

// A second start on the port of a running backend, with its state folder: it fails, naming the
// port, before it changes that folder (the first's control token stays), and the first serves on.
TEST(BackendServicePort, ASecondStartOnATakenPortFailsNamingIt) {
    BackendProcess first;
    const auto tokenFile = first.stateDir() / "control-token";
    const std::string token = testing_support::readFile(tokenFile);
    const std::string port = std::to_string(first.port());
    // Bounded: a start that took the port would serve until it is stopped.
    const std::string command = std::string("timeout 20 ") + ORBELIN_BACKEND_EXE + " --port " + port +
                                " --control --state-dir '" + first.stateDir().string() + "' 2>&1";
    std::FILE* second = popen(command.c_str(), "r");
    ASSERT_NE(second, nullptr);
    std::string said;
    char buffer[512];
    // fread returns 0 at end of stream, so this loop collects all of the second process's output,
    // including stderr because of the 2>&1.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, second)) > 0;) said.append(buffer, n);
    // pclose returns a wait status. The test expects a normal exit with code 1.
    const int status = pclose(second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << said;
    EXPECT_THAT(said, testing::HasSubstr("127.0.0.1:" + port));
    EXPECT_THAT(said, testing::Not(testing::HasSubstr("listening")));
    // The control token file must be unchanged, and the first backend must still answer its state
    // request.
    EXPECT_EQ(testing_support::readFile(tokenFile), token);
    EXPECT_NO_THROW(first.state());
}

}  // namespace
