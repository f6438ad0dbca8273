/*
 * Declares the local SQLite store, which implements the user, sweepstake, offers and outbox store
 * interfaces over one Poco SQLite session. The constructor opens the file, installs the lock wait
 * as SQLite's busy handler, migrates the schema and then takes and gives back the write lock. A
 * constructed object therefore holds a migrated file that no other connection was keeping locked.
 * The wait object has to outlive the session that calls into it.
 */
#pragma once

#include "app/core/IOffersDataStore.h"
#include "app/core/IOutboxStore.h"
#include "app/core/ISweepstakeDataStore.h"
#include "app/core/IUserDataRepository.h"
#include "app/core/StoreLockWait.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Poco::Data {
// A declaration is enough here, because the class holds the session only through std::unique_ptr.
class Session;
}

namespace app {

// The local SQLite store: one connection, opened and migrated by the constructor.
class SqliteRepository : public IUserDataRepository,
                         public ISweepstakeDataStore,
                         public IOffersDataStore,
                         public IOutboxStore {
  public:
    // Raises when the database cannot be opened or migrated, or when another connection keeps it
    // locked for longer than lockWait (each statement later waits at most that for such a lock).
    SqliteRepository(const std::wstring& databasePath, const std::string& currentAppVersion,
                     const std::string& lastAppVersion, std::chrono::milliseconds lockWait = kStoreLockWait);
    // Defaulted in the source file, where Poco::Data::Session is a complete type, as destroying a
    // unique_ptr to it requires.
    ~SqliteRepository() override;
    // Not copyable: the object owns its connection, and SQLite's busy handler holds the address of
    // lockWait_.
    SqliteRepository(const SqliteRepository&) = delete;
    SqliteRepository& operator=(const SqliteRepository&) = delete;

    // The schema version; -1 when it cannot be read.
    std::int32_t getDBVersion();
    // Reads the recorded user_version and checks the file's integrity before anything writes. A
    // file recorded as newer than kLatestSchemaVersion is left untouched. Otherwise it finds how
    // far the tables reach, runs each later step, restores the entries totals and creates any
    // missing indexes. currentAppVersion is not used. Example: a recorded 6 with step 7's tables
    // already present gives reached 7, so steps 8 and 9 run. Raises on a failed read, step or
    // integrity check.
    void migrateDatabase(const std::string& currentAppVersion, const std::string& lastAppVersion);

    // IUserDataRepository
    bool atomically(const std::function<bool()>& body) override;
    bool inTransaction() const override;
    std::uint32_t createSession(std::uint32_t userId) override;
    std::chrono::seconds addSessionActiveTime(std::uint32_t sessionId, std::chrono::seconds time) override;
    double addSessionPoints(std::uint32_t sessionId, double points) override;
    data::Session getLastUserSession(std::uint32_t userId) override;
    std::vector<data::Session> selectSessions(std::int64_t start) override;
    std::uint32_t getSessionsCount() override;
    data::UserData registerUser(const std::string& userName, const std::string& partnerId) override;
    data::UserData getUser(std::string userName, std::string partnerId) override;
    std::vector<std::pair<data::UserData, data::Partner>> getUsers() override;
    bool updateUserSession(std::uint32_t userId, std::uint32_t sessionId) override;
    data::UserData getLastActiveUser() override;
    std::uint32_t getUsersCount() override;
    std::vector<std::chrono::seconds> getTotalActiveTimePerDayForLast7Days(
        const std::uint32_t& userId) override;
    data::PowerUpsInfo fetchPowerUps(const std::uint32_t& userId) override;
    bool updatePowerUps(data::PowerUpsInfo powerUps) override;
    bool updateUser(const data::UserData& user) override;
    data::Partner getPartner(const std::string& partnerId) override;
    std::vector<data::Partner> getAllPartners(bool isActive, bool defaultFirst) override;
    bool insertPartners(std::vector<data::Partner> partners) override;

    // ISweepstakeDataStore
    bool registerSweepstake(data::Sweepstake sweepstake) override;
    data::Sweepstake getSweepstake(const std::string& sweepstakeId) override;
    std::uint32_t createEntries(std::uint32_t userId, const std::string& sweepstakeId) override;
    std::uint32_t addEntries(std::uint32_t entriesId, std::uint32_t entries,
                             std::uint32_t sessionId) override;
    data::UserEntries getUserEntries(std::uint32_t userId) override;
    std::pair<std::string, std::string> getUserSweepstakes(std::uint32_t userId) override;
    bool setUserWonSweepstake(std::uint32_t userId, const std::string& sweepstakeId) override;
    bool holdEntries(std::uint32_t userId, std::uint32_t sessionId, std::int64_t seconds,
                     std::size_t maxRows) override;
    std::optional<data::HeldEntries> getHeldEntries(std::uint32_t userId) override;
    bool removeHeldEntries(std::uint32_t userId, std::int64_t upToId) override;

    // IOffersDataStore
    std::vector<ClaimedOffer> getAllClaimedOffers() override;
    AddResult addClaimedOffer(ClaimedOffer offer) override;
    std::vector<ClaimedOffer> getDanglingClaimedOffers() override;
    bool assignDanglingClaimedOffer(std::uint32_t userId, const std::string& offerId) override;
    void assignDanglingClaimedOffers(std::uint32_t userId) override;

    // IOutboxStore
    std::int64_t addOutboxPost(const std::string& kind, std::uint32_t userId, const std::string& payload,
                               const std::string& idempotencyKey) override;
    std::optional<data::OutboxPost> nextPendingOutboxPost(
        std::int64_t afterId, const std::string& kind, const std::function<std::string()>& newKey) override;
    std::optional<std::vector<std::pair<std::int64_t, std::string>>> pendingOutboxPosts(
        std::int64_t afterId) override;
    std::optional<data::OutboxPost> pendingOutboxPost(std::int64_t id,
                                                      const std::function<std::string()>& newKey) override;
    bool setOutboxPostState(std::int64_t id, data::OutboxPost::State state) override;
    bool removeOutboxPost(std::int64_t id) override;
    bool settleOutboxPosts(const std::vector<std::int64_t>& delivered,
                           const std::vector<std::int64_t>& refused) override;
    std::int64_t markInterruptedOutboxPosts() override;
    std::vector<data::OutboxPost> getOutboxPosts() override;

  private:
    // Raises what SQLite raises.
    std::int32_t readDBVersion();
    // Logs a POCO DataException's display text at debug level, then the error itself at error
    // level. getDBVersion calls it before returning -1, and migrateDatabase before raising.
    void logVersionFailure(const std::exception& error);
    // A warning when the file's tables place it elsewhere than its record or the last run says.
    void reportPlacement(int recorded, int reached, const std::string& lastAppVersion);
    // whereClause is one of the fixed clauses of this class, never outside input.
    std::vector<ClaimedOffer> requestOffers(std::string_view whereClause);

    // Before the session: SQLite calls it while the session lives.
    std::unique_ptr<StoreLockWait> lockWait_;
    // Created by the constructor with a 60-second open timeout. Its busy handler is waitForLock,
    // bound to lockWait_.
    std::unique_ptr<Poco::Data::Session> session_;
    // Open savepoints of atomically; main thread only.
    int savepointDepth_ = 0;
};

}  // namespace app
