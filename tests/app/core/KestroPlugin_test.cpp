/*
 * Tests the partner plugin's first-run path: the user name it builds from the machine GUID, the
 * partner id it looks up by exact title, registering and signing in a user only for the
 * distribution id "kestro", and KestroError events when that fails. The fixture runs the
 * process-wide users manager over the store fixture's repository, with the built-in partners
 * inserted and the registry kept in the sandbox. Telemetry events travel through an event
 * dispatcher to a local TLS backend process and are read back from it only after the telemetry is
 * dropped and its queue delivered.
 */
#include "app/core/KestroPlugin.h"

#include "app/core/BuiltInPartners.h"
#include "app/core/UsersManager.h"
#include "platform/registry/Registry.h"
#include "tests/app/core/FakeHttpClient.h"
#include "tests/app/core/StoreFixture.h"
#include "tests/support/BackendProcess.h"
#include "utils/System.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

// Collects the bodies posted to the stand-in backend, which speaks TLS as every service must.
class RecordingServer {
  public:
    // Events are posted under the backend's /events path, the same path bodies() reads back.
    std::string url() const { return backend.baseUrl() + "/events"; }
    // A client for the backend process; the dispatcher factory below asks for a fresh one through
    // this call.
    std::unique_ptr<http::CURLClient> client() const { return backend.client(""); }
    // Each body is parsed with exceptions off, so a body that is not JSON becomes a discarded
    // value instead of throwing here, and the test's own checks then fail on it.
    std::vector<nlohmann::json> bodies() {
        std::vector<nlohmann::json> received;
        for (const auto& request : backend.requests("/events"))
            received.push_back(nlohmann::json::parse(request.value("body", std::string()), nullptr, false));
        return received;
    }

  private:
    testing_support::BackendProcess backend;
};

// The users manager over the fixture's store (with the built-in partners), a provider with the
// given distribution id and telemetry that posts to the recording server.
class KestroPluginTest : public store_testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Registry writes land in a directory under the sandbox; TearDown sets the directory back
        // to empty.
        platform::registry::setStoreDirectoryForTesting(sandbox / "registry");
        // Gives the store the partner rows that the lookup and the registration need; the
        // missing-partner case removes the provider's partners instead.
        repo->insertPartners(app::builtInPartners(app::firstBuiltInPartnerId()));
        // The users manager is a singleton, so it is reset here and in TearDown to keep a
        // signed-in user from leaking between tests.
        app::UsersManager::instance().resetForTesting();
        app::UsersManager::instance().setRepository(
            std::shared_ptr<app::IUserDataRepository>(repo.get(), [](app::IUserDataRepository*) {}));
        // The fake client with a fresh exchange answers any direct request with 200 and an empty
        // body; the events the tests read go through the dispatcher the factory below builds.
        telemetry = std::make_shared<app::AppTelemetry>(
            common::TelemetryApiParams{server.url(), "", "anon", "orbelin", "0.17.0", "s"},
            std::make_unique<client_testing::FakeHttpClient>(server.url(),
                                                             std::make_shared<client_testing::Exchange>()),
            [this](const std::string& url, const http::Headers& headers) {
                // Each dispatcher posts to the given URL and headers, fetching its client from the
                // recording server through the lambda.
                return std::make_unique<analytics::EventDispatcher>(
                    url, headers, [this] { return server.client(); },
                    analytics::EventDispatcher::kShutdownBudget);
            });
    }
    void TearDown() override {
        app::UsersManager::instance().resetForTesting();
        platform::registry::setStoreDirectoryForTesting({});
        StoreTest::TearDown();
    }

    std::shared_ptr<app::ConfigurationProvider> provider(const std::string& distId,
                                                         bool withPartners = true) {
        // A provider with no configuration API and just the given distribution id; skipping
        // loadPartners leaves it without partners, as the missing-partner test needs.
        auto made = std::make_shared<app::ConfigurationProvider>();
        made->setConfigApi(nullptr, distId);
        if (withPartners) made->loadPartners();
        return made;
    }
    // Every event sent so far: the telemetry's destruction delivers its queue.
    std::vector<nlohmann::json> sentEvents() {
        // Drops the fixture's reference before reading the server; the telemetry stays null
        // afterwards, so this is called once, at the end of a test.
        telemetry.reset();
        return server.bodies();
    }
    // The second built-in partner is taken as the plugin's partner; at() throws if there are fewer
    // than two.
    static std::string kestroId() { return app::builtInPartners("").at(1).Id; }

    RecordingServer server;
    std::shared_ptr<app::AppTelemetry> telemetry;
};

TEST_F(KestroPluginTest, UserNameIsThePartnerWordOverTheMachineGuid) {
    const auto guid = utils::getMachineGuid();
    const auto name = app::KestroPlugin::makeUserName();
    // The name is the partner word "kes" and five GUID characters from offset 3, and it is the
    // same on every call.
    EXPECT_EQ(name, "kes" + guid.substr(3, 5));
    EXPECT_EQ(app::KestroPlugin::makeUserName(), name);
    EXPECT_EQ(app::KestroPlugin::getPartnerName(), "kestro");
}

TEST_F(KestroPluginTest, PartnerIdByTitleInSmallLetters) {
    app::KestroPlugin plugin(provider("kestro"), telemetry);
    EXPECT_EQ(plugin.findPartnerId("kestro"), kestroId());
    EXPECT_EQ(plugin.findPartnerId("Kestro"), "");
    EXPECT_EQ(plugin.findPartnerId("nobody"), "");
}

TEST_F(KestroPluginTest, OtherDistributionsDoNothing) {
    // Case and suffix count: only the exact id registers, and an empty id does nothing.
    for (const std::string distId : {"default", "Kestro", "kestro2", ""}) {
        EXPECT_FALSE(app::KestroPlugin(provider(distId), telemetry).registerNewUser()) << distId;
    }
    // A null provider is refused too; user ID 0 afterwards shows that nobody was signed in.
    EXPECT_FALSE(app::KestroPlugin(nullptr, telemetry).registerNewUser());
    EXPECT_EQ(app::UsersManager::instance().getCurrentUser()->ID, 0u);
    EXPECT_TRUE(sentEvents().empty());
}

TEST_F(KestroPluginTest, FirstRunOfAPartnerCopyRegistersAndSignsIn) {
    app::KestroPlugin plugin(provider("kestro"), telemetry);
    EXPECT_TRUE(plugin.registerNewUser());
    const auto user = app::UsersManager::instance().getCurrentUser();
    EXPECT_EQ(user->UserName, app::KestroPlugin::makeUserName());
    EXPECT_EQ(user->PartnerId, kestroId());
    EXPECT_TRUE(user->isSignedIn());
    // Again: the same user, no duplicate, nothing reported.
    EXPECT_TRUE(plugin.registerNewUser());
    // One row in Users shows the second call reused the user rather than inserting a duplicate.
    EXPECT_EQ(store_testing::countRows(*raw, "Users"), 1);
    EXPECT_TRUE(sentEvents().empty());
}

TEST_F(KestroPluginTest, RefusedInsertIsReportedWithTheUserName) {
    // The trigger aborts every insert into Users, so registration fails in the store.
    exec("CREATE TRIGGER refuse_users BEFORE INSERT ON Users BEGIN SELECT RAISE(ABORT, 'full'); END;");
    EXPECT_FALSE(app::KestroPlugin(provider("kestro"), telemetry).registerNewUser());
    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 1u);
    // The report's data holds the reason and the name of the user that could not be inserted.
    EXPECT_EQ(events[0]["info"]["name"], "KestroError") << events[0].dump();
    EXPECT_EQ(events[0]["data"],
              (nlohmann::json{{"reason", "Insert failed"}, {"userId", app::KestroPlugin::makeUserName()}}))
        << events[0].dump();
}

TEST_F(KestroPluginTest, MissingPartnerIsReportedWithItsEmptyMessage) {
    // Without its partners the provider cannot find the partner id, and the report's reason is an
    // empty string.
    EXPECT_FALSE(app::KestroPlugin(provider("kestro", false), telemetry).registerNewUser());
    EXPECT_EQ(app::UsersManager::instance().getCurrentUser()->ID, 0u);
    const auto events = sentEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["info"]["name"], "KestroError") << events[0].dump();
    EXPECT_EQ(events[0]["data"], (nlohmann::json{{"reason", ""}})) << events[0].dump();
}

TEST_F(KestroPluginTest, WithoutTelemetryNothingIsSent) {
    // A null telemetry is accepted: registration still fails and nothing reaches the server.
    EXPECT_FALSE(app::KestroPlugin(provider("kestro", false), nullptr).registerNewUser());
    EXPECT_TRUE(sentEvents().empty());
}

}  // namespace
