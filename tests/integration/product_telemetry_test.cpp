// The product telemetry against the stand-in backend: the postback waits for its answer, offer
// events are queued and reach the backend before the client is gone.

#include "app/core/AppTelemetry.h"
#include "common/RequestException.h"
#include "tests/integration/TelemetryBackend.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

using app::AppTelemetry;
using app::OfferEvent;
using app::OfferEventType;
using nlohmann::json;
using testing_support::BackendProcess;

namespace {

// Each test gets its own backend process started with the API key "test-key". Anything that test's
// telemetry client sends is recorded there and read back afterwards.
class ProductTelemetryTest : public ::testing::Test {
  protected:
    // The backend accepts only "test-key". The default argument of make matches it, so
    // make("wrong-key") is what produces the refusal in RefusedPostbackRaises.
    ProductTelemetryTest() : backend({"--api-key", "test-key"}) {}

    std::unique_ptr<AppTelemetry> make(const std::string& key = "test-key") {
        // The query string rides on the telemetry URL. The backend reports it back as the parsed
        // params object {"env":"prod","source":"app"} that the first test checks.
        const std::string url = backend.baseUrl() + "/telemetry?source=app&env=prod";
        return std::make_unique<AppTelemetry>(testing_support::telemetryParams(url, key), backend.client(url),
                                              testing_support::trustingDispatchers(backend));
    }

    // The backend's recorded /telemetry requests are copied in the order it returns them, which
    // the offer test relies on to match its expected sequence.
    std::vector<json> received() {
        std::vector<json> requests;
        for (const json& request : backend.requests("/telemetry")) requests.push_back(request);
        return requests;
    }

    BackendProcess backend;
};

}  // namespace

TEST_F(ProductTelemetryTest, PostbackIsDeliveredBeforeTheCallReturns) {
    auto telemetry = make();
    common::TrackingParams params;
    params.publisherId = "pub";
    telemetry->setTrackingParams(params);
    // Nothing waits between this call and received(), so the postback must already be recorded at
    // the backend when sendPostbackEvent returns.
    telemetry->sendPostbackEvent("pb-1", "user-1", 10.0, "Claim the offer", {{"offerId", "o1"}});

    const auto requests = received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["params"], json({{"env", "prod"}, {"source", "app"}}));
    EXPECT_EQ(requests[0]["headers"]["x-api-key"], "test-key");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    const std::string body = requests[0]["body"];
    const json envelope = json::parse(body);
    // Re-serialising the parsed body gives back the exact body text. So the client sends compact
    // JSON with keys in the sorted order that json::dump produces.
    EXPECT_EQ(envelope.dump(), body);
    EXPECT_EQ(envelope["info"]["name"], "PostbackRequest");
    EXPECT_EQ(envelope["info"]["type"], "Action");
    json data = envelope["data"];
    // The transactionId is only checked for its 16-character length and then removed. The
    // remaining fields are compared exactly, with the extra {"offerId":"o1"} merged among the
    // fixed ones.
    EXPECT_EQ(data["transactionId"].get<std::string>().size(), 16u);
    data.erase("transactionId");
    EXPECT_EQ(data.dump(), R"({"configId":"pb-1","offerId":"o1","points":10.0,"publisherId":"pub",)"
                           R"("reason":"Claim the offer","userId":"user-1"})");
}

TEST_F(ProductTelemetryTest, RefusedPostbackRaises) {
    auto telemetry = make("wrong-key");
    try {
        telemetry->sendPostbackEvent("pb-1", "user-1", 1.0, "One day streak", json());
        FAIL() << "no exception";
    } catch (const common::RequestException& e) {
        EXPECT_EQ(e.getMessage(), "Request failed");
        EXPECT_EQ(e.getStatusCode(), 401);
    }
    // The refused postback still reached the backend exactly once, so the failure is raised
    // without a second attempt.
    EXPECT_EQ(received().size(), 1u);
}

TEST_F(ProductTelemetryTest, OfferEventsAreQueuedAndDrainedAtDestruction) {
    auto telemetry = make();
    // Absent user, partner and payload are left out of the data entirely, so an OfferShown event
    // carries only {"offerId":"o1"}.
    telemetry->sendOfferEvent({OfferEventType::Shown, std::nullopt, std::nullopt, "o1", {}});
    telemetry->sendOfferEvent({OfferEventType::Clicked, "alice", "p1", "o1", {}});
    telemetry->sendOfferEvent({OfferEventType::Claimed, "alice", "p1", "o1", 25.0});
    // The last member holds either points or an error string, rendered as conversionPoints or as
    // error in the data.
    telemetry->sendOfferEvent({OfferEventType::ClaimError, "alice", "p1", "o2", std::string("Not installed")});
    // The backend is only read after the client is destroyed, so all four queued events must be
    // delivered before destruction completes, in the order they were sent.
    telemetry.reset();

    const struct {
        const char* name;
        const char* data;
    } expected[] = {
        {"OfferShown", R"({"offerId":"o1"})"},
        {"OfferClicked", R"({"activePartnerId":"p1","activeUserName":"alice","offerId":"o1"})"},
        {"OfferClaimed", R"({"activePartnerId":"p1","activeUserName":"alice","conversionPoints":25.0,"offerId":"o1"})"},
        {"OfferClaimError", R"({"activePartnerId":"p1","activeUserName":"alice","error":"Not installed","offerId":"o2"})"},
    };
    const auto requests = received();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const json envelope = json::parse(requests[i]["body"].get<std::string>());
        EXPECT_EQ(envelope["info"]["type"], "Info");
        EXPECT_EQ(envelope["info"]["name"], expected[i].name);
        EXPECT_EQ(envelope["data"].dump(), expected[i].data);
    }
}
