/*
 * Tests for the claimed-offer part of the repository, each on the StoreTest fixture's fresh store.
 * A claim is added with a user or without one (a dangling claim), a given offer id is stored only
 * once, and dangling claims are handed to a user one at a time or all together. Every test reads
 * back through getAllClaimedOffers or getDanglingClaimedOffers, and the captured logs show which
 * calls report errors.
 */
#include "app/core/SqliteRepository.h"

#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace store_testing;
using platform::log::Severity;
using AddResult = app::IOffersDataStore::AddResult;

namespace {

class OffersTest : public StoreTest {
protected:
    // Takes the list by value and orders it by Id, so tests can index the results without
    // depending on the order the store returns rows in.
    std::vector<app::ClaimedOffer> sorted(std::vector<app::ClaimedOffer> offers) {
        std::sort(offers.begin(), offers.end(), [](const auto& a, const auto& b) { return a.Id < b.Id; });
        return offers;
    }
};

TEST_F(OffersTest, EmptyTableGivesEmptyLists) {
    // Cleared first, so a count of zero shows that reading an empty table logs nothing at all.
    logs.clear();
    EXPECT_TRUE(repo->getAllClaimedOffers().empty());
    EXPECT_TRUE(repo->getDanglingClaimedOffers().empty());
    EXPECT_EQ(logs.count(), 0u);
}

TEST_F(OffersTest, ClaimsWithAndWithoutUser) {
    // The largest 32-bit user id must come back unchanged, neither cut short nor turned negative
    // by the column it is stored in.
    const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(repo->addClaimedOffer({"o1", 12.5, big}), AddResult::Stored);
    EXPECT_EQ(repo->addClaimedOffer({"o2", 3.0, std::nullopt}), AddResult::Stored);
    const auto all = sorted(repo->getAllClaimedOffers());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Id, "o1");
    EXPECT_EQ(all[0].Points, 12.5);
    EXPECT_EQ(all[0].UserId, big);
    EXPECT_FALSE(all[1].UserId.has_value());
    const auto dangling = repo->getDanglingClaimedOffers();
    ASSERT_EQ(dangling.size(), 1u);
    EXPECT_EQ(dangling[0].Id, "o2");
    EXPECT_EQ(dangling[0].Points, 3.0);
}

TEST_F(OffersTest, AnOfferIsClaimedOnce) {
    ASSERT_EQ(repo->addClaimedOffer({"o1", 12.5, 3}), AddResult::Stored);
    logs.clear();
    // A second claim of o1 is refused whatever its points or user, even with no user, and the
    // first row keeps 12.5 and user 3.
    for (const auto& again : {app::ClaimedOffer{"o1", 99.0, 4}, app::ClaimedOffer{"o1", 1.0, std::nullopt}}) {
        EXPECT_EQ(repo->addClaimedOffer(again), AddResult::AlreadyClaimed);
    }
    const auto all = repo->getAllClaimedOffers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Points, 12.5);
    EXPECT_EQ(all[0].UserId, 3u);
    EXPECT_TRUE(logs.contains(Severity::error, "Failed to add claimed offer: Constraint violation"));
}

TEST_F(OffersTest, AssigningOneDanglingClaim) {
    repo->addClaimedOffer({"o1", 1.0, std::nullopt});
    repo->addClaimedOffer({"o2", 2.0, std::nullopt});
    repo->addClaimedOffer({"o3", 3.0, 3});
    EXPECT_TRUE(repo->assignDanglingClaimedOffer(7, "o1"));
    // The call also moves a claim already owned by user 3, so it finds any claim by id; it returns
    // false only when no claim has that id.
    EXPECT_TRUE(repo->assignDanglingClaimedOffer(7, "o3"));  // moves a claim of user 3
    EXPECT_FALSE(repo->assignDanglingClaimedOffer(7, "nope"));
    const auto all = sorted(repo->getAllClaimedOffers());
    EXPECT_EQ(all[0].UserId, 7u);
    EXPECT_FALSE(all[1].UserId.has_value());
    EXPECT_EQ(all[2].UserId, 7u);
    const auto dangling = repo->getDanglingClaimedOffers();
    ASSERT_EQ(dangling.size(), 1u);
    EXPECT_EQ(dangling[0].Id, "o2");
}

TEST_F(OffersTest, AssigningEveryDanglingClaim) {
    repo->addClaimedOffer({"o1", 1.0, std::nullopt});
    repo->addClaimedOffer({"o2", 2.0, std::nullopt});
    repo->addClaimedOffer({"o3", 3.0, 3});
    // Only claims without a user are given to user 7, so o3 stays with user 3.
    repo->assignDanglingClaimedOffers(7);
    const auto all = sorted(repo->getAllClaimedOffers());
    EXPECT_EQ(all[0].UserId, 7u);
    EXPECT_EQ(all[1].UserId, 7u);
    EXPECT_EQ(all[2].UserId, 3u);
    EXPECT_TRUE(repo->getDanglingClaimedOffers().empty());
}

// Offer ids are bound, never put into the statement text.
TEST_F(OffersTest, OfferIdsAreData) {
    // The quote and the DROP statement are kept as part of the id; a single stored row whose id
    // reads back intact shows the text was never run as SQL.
    const std::string hostile = "x'); DROP TABLE Offers; --";
    EXPECT_EQ(repo->addClaimedOffer({hostile, 1.0, std::nullopt}), AddResult::Stored);
    EXPECT_TRUE(repo->assignDanglingClaimedOffer(7, hostile));
    const auto all = repo->getAllClaimedOffers();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Id, hostile);
}

}  // namespace
