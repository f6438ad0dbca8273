/*
 * Tests drive the process-wide users manager over the fixture's database. The singleton is reset
 * before and after each test, and its user-changed callback appends each partner name, or nullopt
 * on sign-out, to notified, so tests can compare the exact sequence of notifications. start hands
 * the manager a repository it does not own and discards the startup notification. signIn also
 * opens a session, so that a later setRepository picks that user again. Each test then checks
 * switchUser, logout and shutdown three ways: through the current user object, through the Status
 * column read with SQL, and through the notification list.
 */
#include "app/core/UsersManager.h"

#include "tests/app/core/StoreFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using app::UsersManager;
using store_testing::StoreTest;

// The manager over the fixture's database, with every notification recorded.
class UsersManagerTest : public StoreTest {
  protected:
    // The singleton outlives each test, so it is reset first. The recorder is registered before
    // any setRepository so that the startup notification is captured.
    void SetUp() override {
        StoreTest::SetUp();
        manager().resetForTesting();
        manager().setUserChangedCallback(
            [this](std::optional<std::string> partner) { notified.push_back(partner); });
    }
    void TearDown() override {
        // Reset again before the base tear-down, so the next test starts from the same empty
        // manager.
        manager().resetForTesting();
        StoreTest::TearDown();
    }

    static UsersManager& manager() { return UsersManager::instance(); }

    // The fixture owns the repository; the manager only borrows it.
    std::shared_ptr<app::IUserDataRepository> borrowed() {
        // The no-op deleter keeps the manager's release of this pointer from deleting the
        // repository that repo still owns.
        return std::shared_ptr<app::IUserDataRepository>(repo.get(), [](app::IUserDataRepository*) {});
    }
    void start() {
        manager().setRepository(borrowed());
        // setRepository notifies once, with nullopt on an empty store as the next test shows, so
        // clearing leaves only what the test itself causes.
        notified.clear();
    }
    // A signed-in user with a session, so a fresh start picks it as the last active one.
    void signIn(const std::string& name, const std::string& partnerId) {
        // In this void helper a failed ASSERT returns from the helper only, not from the calling
        // test.
        ASSERT_TRUE(manager().switchUser(name, partnerId));
        repo->createSession(manager().getCurrentUser()->ID);
        // Drops the sign-in notification so that assertions see only later changes.
        notified.clear();
    }
    // Reads Status straight from Users, bypassing the manager. The tests expect 1 for signed in
    // and 0 for signed out.
    std::int64_t storedStatus(const std::string& name, const std::string& partnerId) {
        std::int64_t status = -1;
        *raw << "SELECT Status FROM Users WHERE UserName = ? AND PartnerId = ?",
            Poco::Data::Keywords::bind(name), Poco::Data::Keywords::bind(partnerId),
            Poco::Data::Keywords::into(status), Poco::Data::Keywords::now;
        return status;
    }

    // One entry per callback: the partner name on sign-in, nullopt on sign-out.
    std::vector<std::optional<std::string>> notified;
};

TEST_F(UsersManagerTest, IsOneObjectForTheProcess) {
    EXPECT_EQ(&UsersManager::instance(), &UsersManager::instance());
}

TEST_F(UsersManagerTest, EmptyStoreGivesTheEmptyUserAndOneNotification) {
    // Before any repository there is no user at all. After it, an empty store yields an empty user
    // with ID 0 and exactly one nullopt notification.
    EXPECT_EQ(manager().getCurrentUser(), nullptr);
    EXPECT_TRUE(manager().setRepository(borrowed()));
    ASSERT_NE(manager().getCurrentUser(), nullptr);
    EXPECT_EQ(manager().getCurrentUser()->ID, 0u);
    EXPECT_EQ(notified, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(UsersManagerTest, RepositoryBringsBackTheLastActiveUser) {
    start();
    signIn("4711", "p2");
    // Reset and set the repository again to act as a restart. The callback is registered again so
    // that the startup notification is recorded.
    manager().resetForTesting();
    manager().setUserChangedCallback(
        [this](std::optional<std::string> partner) { notified.push_back(partner); });
    manager().setRepository(borrowed());
    EXPECT_EQ(manager().getCurrentUser()->UserName, "4711");
    EXPECT_TRUE(manager().getCurrentUser()->isSignedIn());
    // The restart sends one notification, carrying p2's partner name.
    EXPECT_EQ(notified, (std::vector<std::optional<std::string>>{"Kestro"}));
    EXPECT_EQ(manager().getCurrentPartnerName(), "Kestro");
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// pattern goes into the partner's LoginRegexPattern; accepted picks which branch of the test runs.
struct NameCase {
    std::string pattern;
    std::string name;
    bool accepted;
};

class SignInPatternTest : public UsersManagerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SignInPatternTest, UnknownNameMustMatchThePartnerPatternInFull) {
    auto partner = store_testing::makePartner("p3", "Velora");
    partner.LoginRegexPattern = GetParam().pattern;
    partner.LoginErrorMsg = "Wrong Velora id";
    repo->insertPartners({partner});
    start();
    if (GetParam().accepted) {
        EXPECT_TRUE(manager().switchUser(GetParam().name, "p3"));
        EXPECT_EQ(manager().getCurrentUser()->UserName, GetParam().name);
        EXPECT_TRUE(manager().getCurrentUser()->isSignedIn());
        EXPECT_EQ(storedStatus(GetParam().name, "p3"), 1);
        EXPECT_EQ(notified, (std::vector<std::optional<std::string>>{"Velora"}));
    } else {
        // try and catch instead of EXPECT_THROW, so that the message can be compared as well.
        try {
            manager().switchUser(GetParam().name, "p3");
            ADD_FAILURE() << "accepted " << GetParam().name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Wrong Velora id");
        }
        // On refusal the empty user stays current and no Users row is written.
        EXPECT_EQ(manager().getCurrentUser()->ID, 0u);
        EXPECT_EQ(store_testing::countRows(*raw, "Users"), 0);
        EXPECT_TRUE(notified.empty());
    }
}

// The digit cases put the length bound between 256 and 257. The é cases show it counts characters,
// since 256 é are 512 bytes in UTF-8 and still accepted. "a123", "123a" and "kes1a2b3c" each
// contain a matching part yet fail, so the whole name must match. The 300-character case lies past
// the bound and is expected to fail with the partner's message.
INSTANTIATE_TEST_SUITE_P(Names, SignInPatternTest,
                         ::testing::Values(NameCase{"[[:digit:]]+", "12345", true},
                                           NameCase{"[[:digit:]]+", "123a", false},
                                           NameCase{"[[:digit:]]+", "a123", false},
                                           NameCase{"[[:digit:]]+", "", false},
                                           NameCase{"[[:digit:]]+", std::string(256, '7'), true},
                                           NameCase{"[[:digit:]]+", std::string(257, '7'), false},
                                           NameCase{".*", repeated("\u00e9", 256), true},
                                           NameCase{".*", repeated("\u00e9", 257), false},
                                           NameCase{"[a-z]{3}[0-9a-f]{5}", "kes1a2b3", true},
                                           NameCase{"[a-z]{3}[0-9a-f]{5}", "kes1a2b3c", false},
                                           NameCase{"(a|aa)+", std::string(300, 'a'), false}));

TEST_F(UsersManagerTest, RefusedNameKeepsThePreviousUserSignedIn) {
    start();
    signIn("111", "p1");
    const auto before = manager().getCurrentUser();
    // The refusal happens before any sign-out: the same pointer stays current, its row keeps
    // Status 1 and nothing is notified.
    EXPECT_THROW(manager().switchUser("12x", "p2"), std::runtime_error);
    EXPECT_EQ(manager().getCurrentUser(), before);
    EXPECT_TRUE(before->isSignedIn());
    EXPECT_EQ(storedStatus("111", "p1"), 1);
    EXPECT_TRUE(notified.empty());
}

TEST_F(UsersManagerTest, InvalidPatternRaisesAndChangesNothing) {
    auto partner = store_testing::makePartner("p3", "Velora");
    partner.LoginRegexPattern = "([0-9]";
    repo->insertPartners({partner});
    start();
    signIn("111", "p1");
    // A malformed pattern propagates as std::regex_error, not as the partner's message, and the
    // signed-in user is left as it was.
    EXPECT_THROW(manager().switchUser("1", "p3"), std::regex_error);
    EXPECT_TRUE(manager().getCurrentUser()->isSignedIn());
    EXPECT_EQ(storedStatus("111", "p1"), 1);
}

TEST_F(UsersManagerTest, UnknownPartnerRefusesWithItsEmptyMessage) {
    start();
    try {
        manager().switchUser("123", "nobody");
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        // Even an unknown partner id is refused with a std::runtime_error, whose message the test
        // expects to be empty.
        EXPECT_STREQ(e.what(), "");
    }
}

TEST_F(UsersManagerTest, SwitchingToAKnownUserOfAnotherPartner) {
    start();
    signIn("222", "p2");
    const auto first = manager().getCurrentUser();
    signIn("111", "p1");
    // Switching back reuses the existing row, so the ID matches and only two rows exist.
    // Notifications arrive as nullopt while 111 signs out, then p2's name.
    ASSERT_TRUE(manager().switchUser("222", "p2"));
    EXPECT_EQ(storedStatus("111", "p1"), 0);
    EXPECT_EQ(storedStatus("222", "p2"), 1);
    EXPECT_EQ(manager().getCurrentUser()->ID, first->ID);
    EXPECT_TRUE(manager().getCurrentUser()->isSignedIn());
    EXPECT_EQ(notified, (std::vector<std::optional<std::string>>{std::nullopt, "Kestro"}));
    EXPECT_EQ(store_testing::countRows(*raw, "Users"), 2);
}

TEST_F(UsersManagerTest, SigningInTheActiveUserAgainChangesNothing) {
    start();
    signIn("111", "p1");
    const auto before = manager().getCurrentUser();
    // switchUser returns false for the user and partner already active, and it neither writes nor
    // notifies.
    EXPECT_FALSE(manager().switchUser("111", "p1"));
    EXPECT_EQ(manager().getCurrentUser(), before);
    EXPECT_EQ(storedStatus("111", "p1"), 1);
    EXPECT_TRUE(notified.empty());
}

TEST_F(UsersManagerTest, SameNameAtAnotherPartnerIsAnotherUser) {
    start();
    signIn("111", "p1");
    // Users are keyed by name and partner together, so 111 at p2 is another user, and 111 at p1 is
    // signed out.
    ASSERT_TRUE(manager().switchUser("111", "p2"));
    EXPECT_EQ(storedStatus("111", "p1"), 0);
    EXPECT_EQ(storedStatus("111", "p2"), 1);
    EXPECT_EQ(manager().getCurrentUser()->PartnerId, "p2");
}

TEST_F(UsersManagerTest, RegistrationRefusedByTheStoreKeepsThePreviousUserSignedIn) {
    start();
    signIn("111", "p1");
    // Every insert into Users now aborts, so registering 999 fails after 111 was already signed
    // out. The manager signs 111 back in, logs a fatal error and returns false.
    exec("CREATE TRIGGER refuse_users BEFORE INSERT ON Users BEGIN SELECT RAISE(ABORT, 'full'); END;");
    const auto before = manager().getCurrentUser();
    EXPECT_FALSE(manager().switchUser("999", "p1"));
    EXPECT_EQ(manager().getCurrentUser(), before);
    EXPECT_TRUE(before->isSignedIn());
    EXPECT_EQ(storedStatus("111", "p1"), 1);
    EXPECT_TRUE(logs.contains(platform::log::Severity::fatal, "Failed to register new user"));
    // Signed out on the way, signed in again.
    EXPECT_EQ(notified, (std::vector<std::optional<std::string>>{std::nullopt, "Quintar"}));
}

TEST_F(UsersManagerTest, LogoutOfNoUserIsDoneWithoutNotification) {
    start();
    // With only the empty user current, logout returns true and sends nothing.
    EXPECT_TRUE(manager().logout());
    EXPECT_TRUE(notified.empty());
}

TEST_F(UsersManagerTest, LogoutSignsOutTheSharedRecordAndNotifiesOnce) {
    start();
    signIn("111", "p1");
    const auto held = manager().getCurrentUser();
    EXPECT_TRUE(manager().logout());
    // held is the pointer from before logout. Its Status turning 0 shows that logout changes the
    // shared record in place.
    EXPECT_EQ(held->Status, 0u);
    EXPECT_FALSE(manager().getCurrentUser()->isSignedIn());
    EXPECT_EQ(storedStatus("111", "p1"), 0);
    EXPECT_EQ(manager().getCurrentPartnerName(), std::nullopt);
    EXPECT_EQ(notified, (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(UsersManagerTest, FailedLogoutKeepsTheUserSignedIn) {
    start();
    signIn("111", "p1");
    breakStore();
    // When the store write fails, logout returns false and leaves the in-memory user and the
    // notifications as they were.
    EXPECT_FALSE(manager().logout());
    EXPECT_TRUE(manager().getCurrentUser()->isSignedIn());
    EXPECT_TRUE(notified.empty());
}

TEST_F(UsersManagerTest, ShutdownReleasesUserAndRepository) {
    start();
    signIn("111", "p1");
    manager().shutdown();
    EXPECT_EQ(manager().getCurrentUser(), nullptr);
    EXPECT_EQ(manager().getUsersCount(), 0u);
    // After shutdown the manager has no user and no repository; switchUser returns false without
    // throwing or notifying.
    EXPECT_FALSE(manager().switchUser("222", "p1"));
    EXPECT_TRUE(notified.empty());
}

}  // namespace
