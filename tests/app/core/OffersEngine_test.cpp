/*
 * Tests the offers engine: which fetched offers count as new or claimed, how shown and awarded
 * points follow the current user's partner rate, and how claims made while signed in or before
 * login are stored, credited and reported. The fixture gives the engine the store fixture's
 * repository, a provider with a fixed answer, a telemetry that records offer events, and an award
 * callback that runs the engine's claim write inside repo->atomically and records the award only
 * when that write succeeds. An installed program is a registry key in a sandboxed registry store,
 * created by install.
 */
#include "app/core/OffersEngine.h"

#include "app/core/AppTelemetry.h"
#include "app/core/UsersManager.h"
#include "platform/registry/Registry.h"
#include "tests/app/core/FakeHttpClient.h"
#include "tests/app/core/StoreFixture.h"
#include "tests/app/core/StoreRefusals.h"
#include "utils/registry/RegKey.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using app::ClaimedOffer;
using app::Offer;
using app::OfferEvent;
using app::OfferEventType;

// A provider with a fixed answer; fetch does nothing, and nullopt stands for a fetch that failed.
class FixedOffers : public app::IOffersProvider {
  public:
    explicit FixedOffers(std::optional<std::vector<Offer>> offers_) : offers(std::move(offers_)) {}
    void fetch() override {}
    const std::optional<std::vector<Offer>>& getOffers() const override { return offers; }

  private:
    std::optional<std::vector<Offer>> offers;
};

// Keeps the offer events instead of queueing them.
class RecordingTelemetry : public app::AppTelemetry {
  public:
    // The fake client answers 200 with an empty body and the event factory yields null; only the
    // overridden sendOfferEvent is exercised.
    RecordingTelemetry()
        : app::AppTelemetry({"http://127.0.0.1:9/events", "", "anon", "orbelin", "0.17.0", "s"},
                            std::make_unique<client_testing::FakeHttpClient>(
                                "http://127.0.0.1:9", std::make_shared<client_testing::Exchange>()),
                            [](const std::string&, const http::Headers&) { return nullptr; }) {}
    void sendOfferEvent(OfferEvent event) override { events.push_back(std::move(event)); }

    std::vector<OfferEvent> events;
};

// One call of the award callback with its offer id and points; the defaulted equality lets
// EXPECT_EQ compare whole lists.
struct Award {
    std::string offerId;
    double points;
    bool operator==(const Award&) const = default;
};

// An offer with the fields these tests use; the key in win_registry_key is the one whose presence
// counts as installed.
Offer makeOffer(const std::string& id, double points, const std::string& key) {
    Offer offer;
    offer.offer_id = id;
    offer.company_name = "Company " + id;
    offer.offer_name = "Offer " + id;
    offer.conversion_points = points;
    offer.win_registry_key = key;
    return offer;
}

// The per-user vendor key that install creates and that the standard offers use as their keys.
std::string userKey(const std::string& id) {
    return "HKEY_CURRENT_USER\\Software\\Vendors\\" + id;
}

// A migrated store, the users manager over it, a registry store in the sandbox, recorded awards and events.
class OffersEngineTest : public store_testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Registry writes go to the sandbox; TearDown also resets the machine view that
        // setMachineString writes.
        platform::registry::setStoreDirectoryForTesting(sandbox / "registry");
        app::UsersManager::instance().resetForTesting();
        app::UsersManager::instance().setRepository(
            std::shared_ptr<app::IUserDataRepository>(repo.get(), [](app::IUserDataRepository*) {}));
    }
    void TearDown() override {
        // The engine goes first, before the users manager is reset and the store torn down,
        // because it was handed the raw repository pointer.
        engine.reset();
        app::UsersManager::instance().resetForTesting();
        platform::registry::resetMachineViewForTesting();
        platform::registry::setStoreDirectoryForTesting({});
        StoreTest::TearDown();
    }

    // Opening the key with write access creates it, which makes the offer count as installed; a
    // failing ASSERT returns from this helper only, not from the test.
    static void install(const std::string& id) {
        utils::registry::RegKey key(userKey(id),
                                    platform::registry::KEY_WRITE | platform::registry::KEY_READ);
        ASSERT_TRUE(key.isOpen());
    }

    // The rate of the current user's partner as the bonus engine answers it.
    double pointRate() {
        const auto user = app::UsersManager::instance().getCurrentUser();
        // As the bonus engine: the partner of a complete current user, otherwise the partner for
        // an empty id, and a rate of zero or less becomes 1.0. For example, a user of p2 gives
        // 10.0, while nobody signed in leaves the offers' own points unchanged.
        const double rate = repo->getPartner(user && user->isComplete() ? user->PartnerId : "").PointRate;
        return rate > 0.0 ? rate : 1.0;
    }

    void build(std::optional<std::vector<Offer>> offers) {
        // The award callback gets the offer id, the points and the engine's claim write; it runs
        // that write through repo->atomically and records the award only when refuseAwards is
        // false and the write succeeded, so a false answer stores no claim.
        engine = std::make_unique<app::OffersEngine>(
            repo.get(), std::make_shared<FixedOffers>(std::move(offers)), telemetry,
            app::OfferRewards{
                [this] { return pointRate(); },
                [this](const std::string& id, double points, const std::function<bool()>& alongside) {
                    // As the bonus engine: the award and its claim in one transaction.
                    if (refuseAwards || !repo->atomically(alongside)) return false;
                    awards.push_back({id, points});
                    return true;
                }});
    }
    // Three offers worth 100, 40 and 10 points, each with its own per-user key; none is installed
    // until install is called.
    void buildStandard() {
        build(std::vector<Offer>{makeOffer("A", 100.0, userKey("A")), makeOffer("B", 40.0, userKey("B")),
                                 makeOffer("C", 10.0, userKey("C"))});
    }
    void signIn(const std::string& name, const std::string& partnerId) {
        ASSERT_TRUE(app::UsersManager::instance().switchUser(name, partnerId));
    }
    std::uint32_t userId() const { return app::UsersManager::instance().getCurrentUser()->ID; }

    // value() throws when the engine answered no list, so such a result fails the test.
    static std::vector<std::string> ids(const std::optional<std::vector<Offer>>& offers) {
        std::vector<std::string> result;
        for (const auto& offer : offers.value()) result.push_back(offer.offer_id);
        return result;
    }
    // Yields the exception text, or "no failure" when nothing was thrown, so each refusal is
    // checked by its exact message.
    static std::string claimFailure(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
    std::vector<Award> awards;
    bool refuseAwards = false;
    std::unique_ptr<app::OffersEngine> engine;
};

TEST_F(OffersEngineTest, ProgramsInstalledAtStartAreNotOfferedUnlessClaimed) {
    // B is installed before the engine is built, so it is never offered as new; with a stored
    // claim it shows among the claimed offers instead.
    install("B");
    buildStandard();
    EXPECT_EQ(ids(engine->getNewOffers()), (std::vector<std::string>{"A", "C"}));

    engine.reset();
    // A fresh engine is built after the claim is stored.
    repo->addClaimedOffer(ClaimedOffer{"B", 40.0, std::nullopt});
    buildStandard();
    EXPECT_EQ(ids(engine->getNewOffers()), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(ids(engine->getClaimedOffers()), (std::vector<std::string>{"B"}));
}

TEST_F(OffersEngineTest, NewOffersShowThePointsAtThePartnerRate) {
    buildStandard();
    EXPECT_DOUBLE_EQ(engine->getNewOffers()->front().conversion_points, 100.0);
    // p2's rate is 10: getNewOffers and getOffer show 100 × 10 = 1000, while findOffer answers the
    // fetched 100.
    signIn("123", "p2");  // rate 10
    EXPECT_DOUBLE_EQ(engine->getNewOffers()->front().conversion_points, 1000.0);
    EXPECT_DOUBLE_EQ(engine->getOffer("A")->conversion_points, 1000.0);
    EXPECT_DOUBLE_EQ(engine->findOffer("A")->conversion_points, 100.0);
}

TEST_F(OffersEngineTest, ClaimStoresAwardsConversionPointsTimesRateAndReports) {
    buildStandard();
    signIn("123", "p2");
    // A is installed after the engine was built, so it is still a new offer, and its key now
    // exists for the claim.
    install("A");
    engine->claim("A");

    const auto claims = repo->getAllClaimedOffers();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].Id, "A");
    // The stored claim and the award use the scaled 100 × 10 = 1000, while the Claimed event below
    // carries the offer's own 100.
    EXPECT_DOUBLE_EQ(claims[0].Points, 1000.0);
    EXPECT_EQ(claims[0].UserId, userId());
    EXPECT_EQ(awards, (std::vector<Award>{{"A", 1000.0}}));
    ASSERT_EQ(telemetry->events.size(), 1u);
    const auto& event = telemetry->events[0];
    EXPECT_EQ(event.type, OfferEventType::Claimed);
    EXPECT_EQ(event.activeUserName, "123");
    EXPECT_EQ(event.activePartnerId, "p2");
    EXPECT_EQ(event.offerId, "A");
    EXPECT_EQ(std::get<double>(event.details), 100.0);

    // The claimed offer leaves the new list and is shown among the claimed ones at the scaled
    // points.
    EXPECT_EQ(ids(engine->getNewOffers()), (std::vector<std::string>{"B", "C"}));
    const auto claimed = engine->getClaimedOffers();
    EXPECT_EQ(ids(claimed), (std::vector<std::string>{"A"}));
    EXPECT_DOUBLE_EQ(claimed->front().conversion_points, 1000.0);
}

// Every refused claim: nothing more stored, nothing awarded, one ClaimError with the reason.
struct RefusedClaim {
    // Suffix of the generated test name.
    std::string name;
    std::string offerId;
    // True selects claimBeforeLogin with nobody signed in; false signs in as a user of p1 and uses
    // claim.
    bool beforeLogin;
    std::string reason;
};

class RefusedClaimTest : public OffersEngineTest, public ::testing::WithParamInterface<RefusedClaim> {};

TEST_P(RefusedClaimTest, AnswersFailureAndCreditsNothing) {
    buildStandard();
    install("A");
    install("C");
    // C is claimed before, once by a signed-out claim that is still dangling.
    repo->addClaimedOffer(ClaimedOffer{"C", 10.0, std::nullopt});
    // Before-login cases leave nobody signed in.
    if (!GetParam().beforeLogin) signIn("123", "p1");
    const auto storedBefore = repo->getAllClaimedOffers().size();
    const auto& offerId = GetParam().offerId;

    const auto failure = claimFailure([&] {
        if (GetParam().beforeLogin) {
            engine->claimBeforeLogin(offerId);
        } else {
            engine->claim(offerId);
        }
    });

    EXPECT_EQ(failure, GetParam().reason);
    EXPECT_EQ(repo->getAllClaimedOffers().size(), storedBefore);
    EXPECT_TRUE(awards.empty());
    ASSERT_EQ(telemetry->events.size(), 1u);
    EXPECT_EQ(telemetry->events[0].type, OfferEventType::ClaimError);
    EXPECT_EQ(telemetry->events[0].offerId, offerId);
    EXPECT_EQ(std::get<std::string>(telemetry->events[0].details), GetParam().reason);
    // Only signed-in claims name the user in the event.
    EXPECT_EQ(telemetry->events[0].activeUserName.has_value(), !GetParam().beforeLogin);
    // The error log has a different prefix before login; for example, a signed-in claim of Z logs
    // "Failed to claim the offer (Z): Unknown offer".
    const std::string record = std::string(GetParam().beforeLogin ? "Failed to claim the offer before login ("
                                                                  : "Failed to claim the offer (") +
                               offerId + "): " + GetParam().reason;
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, record)) << record;
}

// B has no key (Failed to claim), Z is not in the list (Unknown offer), and C's dangling claim
// refuses both a signed-in claim and a second claim before login.
INSTANTIATE_TEST_SUITE_P(
    Claims, RefusedClaimTest,
    ::testing::Values(RefusedClaim{"MissingKey", "B", false, "Failed to claim"},
                      RefusedClaim{"MissingKeyBeforeLogin", "B", true, "Failed to claim"},
                      RefusedClaim{"UnknownOffer", "Z", false, "Unknown offer"},
                      RefusedClaim{"UnknownOfferBeforeLogin", "Z", true, "Unknown offer"},
                      RefusedClaim{"ClaimedBeforeSignIn", "C", false, "The offer has already been claimed"},
                      RefusedClaim{"ClaimedTwiceBeforeSignIn", "C", true,
                                   "The offer has already been claimed"}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(OffersEngineTest, SecondClaimOfTheSameOfferAwardsNothing) {
    buildStandard();
    install("A");
    signIn("123", "p1");
    engine->claim("A");
    // The refusal holds for the same user and for another one: an offer is credited once in all,
    // not once per user.
    EXPECT_EQ(claimFailure([&] { engine->claim("A"); }), "The offer has already been claimed");
    signIn("456", "p1");
    EXPECT_EQ(claimFailure([&] { engine->claim("A"); }), "The offer has already been claimed");
    EXPECT_EQ(awards, (std::vector<Award>{{"A", 100.0}}));
    EXPECT_EQ(repo->getAllClaimedOffers().size(), 1u);
}

TEST_F(OffersEngineTest, ClaimWithoutASignedInUserIsRefused) {
    buildStandard();
    install("A");
    signIn("123", "p1");
    // After logout claim refuses before storing anything or calling the award callback.
    app::UsersManager::instance().logout();
    EXPECT_EQ(claimFailure([&] { engine->claim("A"); }), "No signed-in user");
    EXPECT_TRUE(repo->getAllClaimedOffers().empty());
    EXPECT_TRUE(awards.empty());
}

TEST_F(OffersEngineTest, ClaimBeforeLoginIsCreditedOnceAfterSignIn) {
    buildStandard();
    install("A");
    // Before login the claim is stored with no user and the unscaled 100 points; nothing is
    // awarded or reported yet.
    engine->claimBeforeLogin("A");
    auto claims = repo->getDanglingClaimedOffers();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_DOUBLE_EQ(claims[0].Points, 100.0);
    EXPECT_TRUE(telemetry->events.empty());
    EXPECT_TRUE(awards.empty());

    engine->claimAfterLogin();  // nobody signed in: kept
    EXPECT_EQ(repo->getDanglingClaimedOffers().size(), 1u);

    signIn("123", "p2");
    // Two calls credit once: the first assigns the dangling claim to the user, so the second finds
    // nothing dangling.
    engine->claimAfterLogin();
    engine->claimAfterLogin();
    EXPECT_EQ(awards, (std::vector<Award>{{"A", 1000.0}}));
    EXPECT_TRUE(repo->getDanglingClaimedOffers().empty());
    claims = repo->getAllClaimedOffers();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].UserId, userId());
    // The stored claim keeps 100, while the award and the login notification use the p2 rate,
    // 1000.
    EXPECT_DOUBLE_EQ(claims[0].Points, 100.0);
    const auto info = engine->getLoginNotificationInfo();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].company, "Company A");
    EXPECT_DOUBLE_EQ(info[0].points, 1000.0);
    ASSERT_EQ(telemetry->events.size(), 1u);
    EXPECT_EQ(telemetry->events[0].type, OfferEventType::Claimed);
    EXPECT_EQ(std::get<double>(telemetry->events[0].details), 100.0);
    // The notification's JSON form holds exactly the company and the points.
    EXPECT_EQ(nlohmann::json(info[0]).dump(), R"({"company":"Company A","points":1000.0})");
}

// A claim is stored only together with its award: an award that cannot be made (no session could
// start, the store refused) leaves no claim that would refuse every later one.
TEST_F(OffersEngineTest, ClaimWhoseAwardIsRefusedStoresNothingAndCanBeMadeAgain) {
    buildStandard();
    install("A");
    signIn("123", "p1");
    // With awards refused the callback returns false before running the claim write, so no claim
    // is stored and a later claim is still possible.
    refuseAwards = true;
    EXPECT_EQ(claimFailure([&] { engine->claim("A"); }), "The claim could not be credited");
    EXPECT_TRUE(repo->getAllClaimedOffers().empty());
    EXPECT_TRUE(awards.empty());
    ASSERT_EQ(telemetry->events.size(), 1u);
    EXPECT_EQ(telemetry->events[0].type, OfferEventType::ClaimError);

    refuseAwards = false;
    engine->claim("A");
    EXPECT_EQ(awards, (std::vector<Award>{{"A", 100.0}}));
    EXPECT_EQ(repo->getAllClaimedOffers().size(), 1u);
}

// A claim made before sign-in whose assignment to the new user fails: nothing awarded, nothing
// shown, a ClaimError event; it stays kept and the next sign-in credits it once.
TEST_F(OffersEngineTest, ClaimBeforeLoginWhoseAssignmentFailsAwardsNothingAndSaysSo) {
    buildStandard();
    install("A");
    engine->claimBeforeLogin("A");
    signIn("123", "p1");
    // Updates of Offers now fail, so assigning the dangling claim to the new user fails inside
    // claimAfterLogin.
    store_testing::refuseWrites(*raw, "Offers", "UPDATE");
    engine->claimAfterLogin();
    EXPECT_TRUE(awards.empty());
    EXPECT_TRUE(engine->getLoginNotificationInfo().empty());
    EXPECT_EQ(repo->getDanglingClaimedOffers().size(), 1u);
    ASSERT_EQ(telemetry->events.size(), 1u);
    EXPECT_EQ(telemetry->events[0].type, OfferEventType::ClaimError);
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, "Failed to credit the claim of the offer A"));

    // With updates allowed again the next call credits the claim once and the one after it does
    // nothing.
    store_testing::allowWrites(*raw, "Offers", "UPDATE");
    engine->claimAfterLogin();
    engine->claimAfterLogin();
    EXPECT_EQ(awards, (std::vector<Award>{{"A", 100.0}}));
    EXPECT_TRUE(repo->getDanglingClaimedOffers().empty());
    EXPECT_EQ(engine->getLoginNotificationInfo().size(), 1u);
}

TEST_F(OffersEngineTest, DanglingClaimOfAnOfferNoLongerOfferedStaysDangling) {
    // A dangling claim whose id is not in the fetched list is left alone: no award, no event, no
    // notification.
    repo->addClaimedOffer(ClaimedOffer{"gone", 5.0, std::nullopt});
    buildStandard();
    signIn("123", "p1");
    engine->claimAfterLogin();
    EXPECT_EQ(repo->getDanglingClaimedOffers().size(), 1u);
    EXPECT_TRUE(engine->getLoginNotificationInfo().empty());
    EXPECT_TRUE(awards.empty());
    EXPECT_TRUE(telemetry->events.empty());
}

TEST_F(OffersEngineTest, FailedFetchOffersNothing) {
    // nullopt from the provider: no new list and a warning, an empty claimed list, and any claim
    // is refused as an unknown offer.
    build(std::nullopt);
    EXPECT_EQ(engine->getNewOffers(), std::nullopt);
    EXPECT_TRUE(logs.contains(platform::log::Severity::warning, "Unable to get offers list"));
    EXPECT_TRUE(engine->getClaimedOffers()->empty());
    EXPECT_EQ(claimFailure([&] { engine->claimBeforeLogin("A"); }), "Unknown offer");
}

TEST_F(OffersEngineTest, ReportedEventsNameTheCompleteUserOnly) {
    buildStandard();
    // Events are sent even for ids not in the list; with no complete user the event names nobody.
    engine->reportOfferEvent("not-an-offer", OfferEventType::Shown);
    signIn("123", "p1");
    app::UsersManager::instance().logout();
    // After logout the user is still complete, so the Clicked event names them, and it carries no
    // details.
    engine->reportOfferEvent("A", OfferEventType::Clicked);
    ASSERT_EQ(telemetry->events.size(), 2u);
    EXPECT_EQ(telemetry->events[0].offerId, "not-an-offer");
    EXPECT_EQ(telemetry->events[0].activeUserName, std::nullopt);
    EXPECT_EQ(telemetry->events[1].type, OfferEventType::Clicked);
    EXPECT_EQ(telemetry->events[1].activeUserName, "123");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(telemetry->events[1].details));
}

struct KeyCase {
    std::string key;
    bool installed;
};

class InstalledKeyTest : public OffersEngineTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(InstalledKeyTest, KeyOfTheRegistryStore) {
    install("A");
    // A machine-wide value at Vendor\Program gives the local-machine cases a key to find.
    platform::registry::setMachineString(L"Vendor\\Program", L"Version", L"1");
    // An empty list is enough: isOfferInstalled is asked about an offer that is not in it.
    build(std::vector<Offer>{});
    EXPECT_EQ(engine->isOfferInstalled(makeOffer("X", 1.0, GetParam().key)), GetParam().installed)
        << GetParam().key;
}

// An empty key or a bare root is not installed; since the machine value sits at Vendor\Program,
// HKEY_LOCAL_MACHINE\Vendor\Program finds it, while the same path with SOFTWARE after the root
// does not.
INSTANTIATE_TEST_SUITE_P(Keys, InstalledKeyTest,
                         ::testing::Values(KeyCase{userKey("A"), true}, KeyCase{userKey("Missing"), false},
                                           KeyCase{"", false}, KeyCase{"HKEY_CURRENT_USER", false},
                                           // The part before the first backslash is always the root.
                                           KeyCase{"SOFTWARE\\Vendor\\Program", true},
                                           KeyCase{"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Program", false},
                                           KeyCase{"HKEY_LOCAL_MACHINE\\Vendor\\Program", true},
                                           // Never a file path.
                                           KeyCase{"HKEY_CURRENT_USER\\..\\..\\..\\etc", false},
                                           KeyCase{"HKEY_CURRENT_USER\\/etc", false}));

// The page form renames fields (offer_name as title, logo_url as banner, offer_text as details),
// fills the ones not set with empty strings, and leaves out the company and the registry key.
TEST(OfferJson, PageFormHasOnlyThePageFields) {
    Offer offer = makeOffer("A", 150.0, "HKEY_CURRENT_USER\\Secret");
    offer.logo_url = "https://example.test/logo.png";
    offer.offer_text = "<b>x</b>";
    EXPECT_EQ(
        nlohmann::json(offer).dump(),
        R"({"action_button_text":"","banner":"https://example.test/logo.png","conversion_points":150.0,)"
        R"("details":"<b>x</b>","how_to_url":"","id":"A","title":"Offer A","url":""})");
}

}  // namespace
