/*
 * Tests BackendApi through a subclass whose getHeaders picks one of the base class's two header
 * helpers, over a RecordingClient that stores each GET and POST and answers 200. The construction
 * checks cover a null client, which is logged as fatal and raised as BadPtrException, and an empty
 * base URL, which throws invalid_argument. Other tests cover the headers each family sends, which
 * statuses count as success, and what checkResponse puts into a RequestException. Query encoding
 * in makeUrl and the RequestError message are checked without a client.
 */
#include "common/BackendApi.h"
#include "common/RequestError.h"
#include "common/RequestException.h"
#include "tests/support/LogCapture.h"
#include "utils/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using platform::log::Severity;

namespace {

// One recorded request; the body is left empty for GET.
struct Call {
    std::string method;
    std::string url;
    std::string body;
    http::Headers headers;
};

// Records every request and answers with a fixed response.
class RecordingClient : public http::IClient {
  public:
    // Holds a reference to the fixture's vector, so that vector must outlive the client.
    RecordingClient(std::string base, std::vector<Call>& calls_) : baseUrl(std::move(base)), calls(calls_) {}
    std::string getBaseUrl() const override { return baseUrl; }
    http::Response get(const std::string& url, http::Headers headers) override {
        calls.push_back({"GET", url, "", std::move(headers)});
        // Answers every request with status 200 and body "ok".
        return {200, "ok", {}};
    }
    http::Response post(const std::string& url, const std::string& body, http::Headers headers) override {
        calls.push_back({"POST", url, body, std::move(headers)});
        return {200, "ok", {}};
    }
    // Downloads do nothing here.
    void download(const std::string&, const std::wstring&) override {}

  private:
    std::string baseUrl;
    std::vector<Call>& calls;
};

// Chooses which header helper the Api subclass uses.
enum class Family { KeyOnly, Json };

class Api : public common::BackendApi {
  public:
    Api(std::unique_ptr<http::IClient> client_, Family family_, std::string key_)
        : BackendApi(std::move(client_)), family(family_), key(std::move(key_)) {}
    http::Headers getHeaders() override {
        // From the tests below: jsonHeaders gives Content-Type and x-api-key, keyHeaders gives
        // only x-api-key, and both give no headers for an empty key.
        return family == Family::Json ? jsonHeaders(key) : keyHeaders(key);
    }

  private:
    Family family;
    std::string key;
};

class BackendApiTest : public ::testing::Test {
  protected:
    // Each Api gets a new client, but every client appends to the same calls vector, so requests
    // from several Apis are recorded in order.
    std::unique_ptr<Api> make(Family family, const std::string& key) {
        return std::make_unique<Api>(std::make_unique<RecordingClient>("https://backend.test", calls), family,
                                     key);
    }
    std::vector<Call> calls;
};

TEST_F(BackendApiTest, NullClientIsLoggedAsFatalAndRaised) {
    testing_support::LogCapture log;
    try {
        // The constructor itself throws, so FAIL is reached only if the null client is accepted.
        Api api(nullptr, Family::Json, "k");
        FAIL() << "no exception";
    } catch (const utils::BadPtrException& e) {
        EXPECT_STREQ(e.what(), "Null pointer indirection");
    }
    // Exactly one record must be logged before the exception is raised.
    ASSERT_EQ(log.count(), 1u);
    const auto entry = log.entries().front();
    EXPECT_EQ(entry.severity, Severity::fatal);
    EXPECT_EQ(entry.function, "utils::check_ptr");
    // rfind with position 0 tests for a prefix, because the type name that follows may vary.
    EXPECT_EQ(entry.message.rfind("Attempt to dereference a nullptr value of type ", 0), 0u);
}

TEST_F(BackendApiTest, EmptyBaseUrlIsRefused) {
    try {
        Api api(std::make_unique<RecordingClient>("", calls), Family::Json, "k");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid URL");
    }
}

TEST_F(BackendApiTest, RequestsCarryTheFamilysHeaders) {
    // Temporaries: each Api and its client are destroyed after one call, while the records stay in
    // calls.
    make(Family::Json, "k")->post("/telemetry", "{}");
    make(Family::KeyOnly, "k")->get("/apps/config");

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].body, "{}");
    // The JSON family sends Content-Type first, then the key.
    EXPECT_EQ(calls[0].headers, (http::Headers{{"Content-Type", "application/json"}, {"x-api-key", "k"}}));
    EXPECT_EQ(calls[1].url, "/apps/config");
    // The client receives the path as it was given; the base URL is not joined to it here.
    EXPECT_EQ(calls[1].headers, (http::Headers{{"x-api-key", "k"}}));
}

TEST_F(BackendApiTest, EmptyKeySendsNoHeadersAtAll) {
    // An empty key drops even Content-Type from the JSON family.
    make(Family::Json, "")->post("/telemetry", "{}");
    make(Family::KeyOnly, "")->get("/apps/config");

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].headers.empty());
    EXPECT_TRUE(calls[1].headers.empty());
}

TEST_F(BackendApiTest, OnlyStatus200IsSuccess) {
    auto api = make(Family::Json, "k");
    EXPECT_TRUE(api->isSuccess(200));
    // Any other status fails, including other 2xx codes and small values that are not HTTP
    // statuses.
    for (int status : {0, 6, 28, 201, 204, 301, 404, 500}) EXPECT_FALSE(api->isSuccess(status)) << status;
}

TEST_F(BackendApiTest, CheckResponseRaisesWithTheWholeRequest) {
    auto api = make(Family::Json, "k");
    EXPECT_NO_THROW(api->checkResponse({200, "", {}}, "https://backend.test/x", "{}"));

    // One 2xx status that is not 200 and one transport failure text; both must raise.
    const std::vector<http::Response> failures = {{201, "created", {}},
                                                  {7, "Couldn't connect to server", {}}};
    for (const auto& response : failures) {
        try {
            api->checkResponse(response, "https://backend.test/x?a=1", "{\"email\":\"e\"}");
            FAIL() << "no exception for " << response.status;
        } catch (const common::RequestException& e) {
            // what() and getMessage() stay generic, and the request's details are only available
            // through the getters.
            EXPECT_STREQ(e.what(), "Request error");
            EXPECT_EQ(e.getMessage(), "Request error");
            EXPECT_EQ(e.getUrl(), "https://backend.test/x?a=1");
            EXPECT_EQ(e.getRequestBody(), "{\"email\":\"e\"}");
            EXPECT_EQ(e.getResponseBody(), response.body);
            EXPECT_EQ(e.getStatusCode(), response.status);
        }
    }
}

TEST(BackendApiUrl, QueryValuesArePercentEncoded) {
    using Q = common::BackendApi::QueryParameters;
    // A space becomes %20 rather than '+', and '&' inside a value is encoded, so it cannot split
    // the parameter.
    EXPECT_EQ(common::BackendApi::makeUrl("/apps/config", Q{{"productId", "orbelin"}, {"distId", "a b&c"}}),
              "/apps/config?productId=orbelin&distId=a%20b%26c");
    // Only letters, digits and "-._~" pass through; every other byte, including each byte of a
    // multibyte character, becomes '%' with two uppercase hex digits.
    EXPECT_EQ(common::BackendApi::makeUrl("/x", Q{{"v", "-._~?#/:;+@&=%<>{}|\\\"^`!*'()$,[]\xC3\xA9"}}),
              "/x?v=-._~%3F%23%2F%3A%3B%2B%40%26%3D%25%3C%3E%7B%7D%7C%5C%22%5E%60%21%2A%27%28%29%24%2C%5B%5D%"
              "C3%A9");
    // An empty value still writes "key=", and with no parameters no '?' is added.
    EXPECT_EQ(common::BackendApi::makeUrl("/offers", Q{{"dist_id", ""}}), "/offers?dist_id=");
    EXPECT_EQ(common::BackendApi::makeUrl("/offers", Q{}), "/offers");
}

TEST(RequestError, MessageNamesTheStatus) {
    const common::RequestError error(404, "not here");
    // The message carries the status, and the body is kept in a separate field.
    EXPECT_STREQ(error.what(), "Request failed: 404");
    EXPECT_EQ(error.code, 404);
    EXPECT_EQ(error.body, "not here");
}

}  // namespace
