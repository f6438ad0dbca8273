// The sweepstakes client against the stand-in backend's "/sweepstakes/..." routes.

#include "app/core/SweepstakesApi.h"
#include "common/RequestException.h"
#include "tests/support/BackendProcess.h"

#include <gtest/gtest.h>

#include <ctime>

using nlohmann::json;
using testing_support::BackendProcess;

namespace {

// Each test starts a backend that requires the key "test-key" and reads its recorded requests and
// state after calling the client.
class SweepstakesApiIntegration : public ::testing::Test {
  protected:
    SweepstakesApiIntegration() : backend({"--api-key", "test-key"}) {}

    app::SweepstakesApi make(const std::string& key = "test-key") {
        // The anon id "anon 1" contains a space, which the tests below expect to see
        // percent-encoded as anon%201 in query strings.
        return app::SweepstakesApi({backend.baseUrl(), key, "anon 1", "orbelin", "0.17.0", "orbelin.app"},
                                   backend.client());
    }
    // This relies on the first promotion being the running one, as RunningPromotionComesFirst
    // checks.
    std::string currentPromotion() { return make().getPromotions().at(0).id; }

    BackendProcess backend;
};

TEST_F(SweepstakesApiIntegration, RunningPromotionComesFirst) {
    const auto promotions = make().getPromotions();
    ASSERT_FALSE(promotions.empty());
    const std::int64_t now = std::time(nullptr);
    EXPECT_LE(promotions[0].start_ts, now);
    EXPECT_LT(now, promotions[0].end_ts);
    EXPECT_EQ(promotions[0].title, "5000");
    EXPECT_TRUE(promotions[0].isValid());
    const json request = backend.requests("/sweepstakes/promotions").at(0);
    // The query carries product_id, anon_id and app_version in that order, with the anon id
    // encoded.
    EXPECT_EQ(request["query"], "product_id=orbelin&anon_id=anon%201&app_version=0.17.0");
}

TEST_F(SweepstakesApiIntegration, JoinAndEntriesUseTheSweepstakesUserId) {
    auto api = make();
    const std::string promotion = currentPromotion();
    api.joinSweepstake("jane doe&x", "P1", promotion);
    api.addEntries(promotion, {"jane doe&x", "P1", "Active time", 100});
    const json state = backend.state();
    ASSERT_EQ(state["participants"].size(), 1u);
    EXPECT_EQ(state["participants"][0]["email"], "jane doe&x_P1@orbelin.app");
    EXPECT_EQ(state["participants"][0]["promotion_id"], promotion);
    ASSERT_EQ(state["entries"].size(), 1u);
    EXPECT_EQ(state["entries"][0]["email"], "jane doe&x_P1@orbelin.app");
    EXPECT_EQ(state["entries"][0]["description"], "Active time");
    EXPECT_EQ(state["entries"][0]["points"], 100);
}

// A win needs both the composed user id and the promotion id to match a stored winner. Dropping
// "&x" from the name or changing the promotion gives false.
TEST_F(SweepstakesApiIntegration, WinnerOnlyForTheStoredUser) {
    auto api = make();
    backend.addWinner("demo-past", "jane doe&x_P1@orbelin.app", 2500);
    EXPECT_TRUE(api.checkWinner("jane doe&x", "P1", "demo-past"));
    EXPECT_FALSE(api.checkWinner("jane doe", "P1", "demo-past"));
    EXPECT_FALSE(api.checkWinner("jane doe&x", "P1", "other"));
    const json request = backend.requests("/sweepstakes/winners").at(0);
    EXPECT_EQ(request["params"]["user_id"], "jane doe&x_P1@orbelin.app");
    EXPECT_EQ(request["params"]["promotion_id"], "demo-past");
}

TEST_F(SweepstakesApiIntegration, NonJsonWinnersReplyIsNotAWin) {
    // Each scripted reply is used once. An empty body and the text "won!" both come with status
    // 200 and both count as no win; the third call reaches the real lookup and finds the winner.
    backend.script(
        json::array({{{"route", "/sweepstakes/winners"}, {"status", 200}, {"body", ""}, {"times", 1}},
                     {{"route", "/sweepstakes/winners"}, {"status", 200}, {"body", "won!"}, {"times", 1}}}));
    auto api = make();
    backend.addWinner("demo-past", "u_P1@orbelin.app", 1);
    EXPECT_FALSE(api.checkWinner("u", "P1", "demo-past"));
    EXPECT_FALSE(api.checkWinner("u", "P1", "demo-past"));
    EXPECT_TRUE(api.checkWinner("u", "P1", "demo-past"));
}

TEST_F(SweepstakesApiIntegration, RefusalsRaiseWithStatusAndUrl) {
    auto api = make();
    try {
        api.addEntries("no-such-promotion", {"u", "P1", "Active time", 1});
        ADD_FAILURE();
    } catch (const common::RequestException& e) {
        EXPECT_EQ(e.getStatusCode(), 404);
        // The exception keeps the full URL, with promotion_id placed between anon_id and
        // app_version. It also keeps an empty request body and the backend's reply text.
        EXPECT_EQ(e.getUrl(), backend.baseUrl() +
                                  "/sweepstakes/add-entries?product_id=orbelin&anon_id=anon%201"
                                  "&promotion_id=no-such-promotion&app_version=0.17.0");
        EXPECT_EQ(e.getRequestBody(), "");
        EXPECT_NE(e.getResponseBody().find("Unknown promotion"), std::string::npos);
    }
    EXPECT_THROW(api.joinSweepstake("u", "P1", "no-such-promotion"), common::RequestException);
    auto wrongKey = make("other");
    // With the wrong key, both the promotions fetch and the winner check raise 401.
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                wrongKey.getPromotions();
            else
                wrongKey.checkWinner("u", "P1", "demo-past");
            ADD_FAILURE();
        } catch (const common::RequestException& e) {
            EXPECT_EQ(e.getStatusCode(), 401);
        }
    }
}

TEST_F(SweepstakesApiIntegration, MalformedPromotionsAreRefused) {
    // A promotion titled "-100" makes getPromotions throw std::out_of_range.
    backend.putPromotion({{"id", "neg"}, {"title", "-100"}, {"start_ts", 0}, {"end_ts", 4102444800}});
    EXPECT_THROW(make().getPromotions(), std::out_of_range);
    // A promotion with no start_ts or end_ts makes parsing throw nlohmann's out_of_range.
    backend.script(
        {{"route", "/sweepstakes/promotions"}, {"status", 200}, {"body", R"([{"id": "x", "title": "1"}])"}});
    EXPECT_THROW(make().getPromotions(), nlohmann::json::out_of_range);
}

TEST_F(SweepstakesApiIntegration, NoHeadersWithoutKey) {
    BackendProcess open;
    // With an empty key, none of the four calls sends x-api-key or content-type.
    app::SweepstakesApi api({open.baseUrl(), "", "a", "orbelin", "0.17.0", "orbelin.app"}, open.client());
    const std::string promotion = api.getPromotions().at(0).id;
    api.joinSweepstake("u", "P1", promotion);
    api.addEntries(promotion, {"u", "P1", "Active time", 100});
    api.checkWinner("u", "P1", promotion);
    // requests() with no route returns every recorded request, one per call here.
    const json requests = open.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const json& request : requests) {
        EXPECT_FALSE(request["headers"].contains("x-api-key")) << request["path"];
        EXPECT_FALSE(request["headers"].contains("content-type")) << request["path"];
    }
}

}  // namespace
