// Backend posts not delivered yet.
#include "app/core/SqliteRepository.h"

#include "app/core/RepositoryGuard.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Tuple.h>

#include <utility>
#include <vector>

using namespace Poco::Data::Keywords;
using app::detail::guarded;
using app::detail::sqlInteger;

namespace app {
namespace {

using Row = Poco::Tuple<Poco::Int64, std::string, Poco::Int64, std::string, Poco::Int32, std::string>;

// NULL UserId is read as 0 and NULL IdempotencyKey as an empty string, so the non-nullable tuple
// fields can hold them. The column order must match Row and postOf.
constexpr const char* kColumns =
    "ID, Kind, coalesce(UserId, 0), Payload, State, coalesce(IdempotencyKey, '')";

// Maps the columns by position. UserId is narrowed to 32 bits, and State is cast straight from the
// stored integer.
data::OutboxPost postOf(const Row& row) {
    data::OutboxPost post;
    post.ID = row.get<0>();
    post.Kind = row.get<1>();
    post.UserId = static_cast<std::uint32_t>(row.get<2>());
    post.Payload = row.get<3>();
    post.PostState = static_cast<data::OutboxPost::State>(row.get<4>());
    post.IdempotencyKey = row.get<5>();
    return post;
}

// A program that made no keys wrote this row into a file that has them: it gets one before its
// first attempt, so that every attempt carries the same. False when the store refused it; the key
// stays empty then.
bool giveKey(Poco::Data::Session& session, data::OutboxPost& post, const std::function<std::string()>& newKey) {
    // A post that already has a key, or a call without a key maker, needs no write and counts as
    // success.
    if (!post.IdempotencyKey.empty() || !newKey) return true;
    const std::string key = newKey();
    const bool keyed = guarded(APP_LOG_SITE, "Failed to keep a backend post's key: ", false, [&] {
        Poco::Data::Statement statement(session);
        const Poco::Int64 id = post.ID;
        // The update only matches a row that still has no key. If the row got one some other way,
        // execute returns 0, keyed is false, and the in-memory post keeps its empty key.
        statement << "UPDATE Outbox SET IdempotencyKey = ? WHERE ID = ? AND coalesce(IdempotencyKey, '') = '';",
            bind(key), bind(id);
        return statement.execute() > 0;
    });
    if (keyed) post.IdempotencyKey = key;
    return keyed;
}

}  // namespace

// Inserts the post as State 0 with the local creation time and returns its new ID through
// RETURNING. The result is 0 when the guarded body fails.
std::int64_t SqliteRepository::addOutboxPost(const std::string& kind, std::uint32_t userId,
                                             const std::string& payload, const std::string& idempotencyKey) {
    return guarded(APP_LOG_SITE, "Failed to keep a backend post: ", std::int64_t{0}, [&] {
        Poco::Int64 id = 0;
        *session_ << "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) "
                     "VALUES (?, ?, ?, 0, datetime('now', 'localtime'), ?) RETURNING ID;",
            bind(kind), bind(sqlInteger(userId)), bind(payload), bind(idempotencyKey), into(id), now;
        return std::int64_t{id};
    });
}

// Reads the first pending post after afterId and keys it inside one savepoint. If keying fails,
// the lambda returns false and the key update is rolled back, but the post is still returned as
// read, with an empty key.
std::optional<data::OutboxPost> SqliteRepository::nextPendingOutboxPost(
    std::int64_t afterId, const std::string& kind, const std::function<std::string()>& newKey) {
    using Result = std::optional<data::OutboxPost>;
    Result post;
    atomically([&] {
        post = guarded(APP_LOG_SITE, "Failed to read the backend posts: ", Result{}, [&]() -> Result {
            std::vector<Row> rows;
            // For example, with afterId 5 and an empty kind, "? = ''" holds and any kind matches,
            // so the result is the pending post with the lowest ID above 5.
            const Poco::Int64 after = afterId;
            *session_ << std::string("SELECT ") + kColumns +
                             " FROM Outbox WHERE State = 0 AND ID > ? AND (? = '' OR Kind = ?) ORDER BY ID "
                             "LIMIT 1;",
                bind(after), bind(kind), bind(kind), into(rows), now;
            if (rows.empty()) return std::nullopt;
            return postOf(rows.front());
        });
        // Finding no post counts as success, so the savepoint is released rather than rolled back.
        return !post || giveKey(*session_, *post, newKey);
    });
    return post;
}

// Returns nullopt when the read fails and an empty vector when nothing is pending, so callers can
// tell the two cases apart.
std::optional<std::vector<std::pair<std::int64_t, std::string>>> SqliteRepository::pendingOutboxPosts(
    std::int64_t afterId) {
    using Result = std::optional<std::vector<std::pair<std::int64_t, std::string>>>;
    return guarded(APP_LOG_SITE, "Failed to read the backend posts: ", Result{}, [&]() -> Result {
        std::vector<Poco::Int64> ids;
        std::vector<std::string> kinds;
        const Poco::Int64 after = afterId;
        *session_ << "SELECT ID, Kind FROM Outbox WHERE State = 0 AND ID > ? ORDER BY ID;", bind(after),
            into(ids), into(kinds), now;
        std::vector<std::pair<std::int64_t, std::string>> posts;
        posts.reserve(ids.size());
        // Bounded by both sizes so that the pairing never reads past either column vector.
        for (std::size_t i = 0; i < ids.size() && i < kinds.size(); ++i) posts.emplace_back(ids[i], kinds[i]);
        return posts;
    });
}

// Works like nextPendingOutboxPost for a single id, but runs outside a savepoint and ignores
// giveKey's result. A post whose key could not be stored comes back with an empty key.
std::optional<data::OutboxPost> SqliteRepository::pendingOutboxPost(std::int64_t id,
                                                                    const std::function<std::string()>& newKey) {
    using Result = std::optional<data::OutboxPost>;
    Result post = guarded(APP_LOG_SITE, "Failed to read the backend posts: ", Result{}, [&]() -> Result {
        std::vector<Row> rows;
        const Poco::Int64 key = id;
        *session_ << std::string("SELECT ") + kColumns + " FROM Outbox WHERE ID = ? AND State = 0;", bind(key),
            into(rows), now;
        if (rows.empty()) return std::nullopt;
        return postOf(rows.front());
    });
    if (post) giveKey(*session_, *post, newKey);
    return post;
}

// Returns true only when a row with this id exists.
bool SqliteRepository::setOutboxPostState(std::int64_t id, data::OutboxPost::State state) {
    return guarded(APP_LOG_SITE, "Failed to note the outcome of a backend post: ", false, [&] {
        Poco::Data::Statement statement(*session_);
        const Poco::Int64 key = id;
        const Poco::Int32 value = static_cast<Poco::Int32>(state);
        statement << "UPDATE Outbox SET State = ? WHERE ID = ?;", bind(value), bind(key);
        return statement.execute() > 0;
    });
}

bool SqliteRepository::removeOutboxPost(std::int64_t id) {
    return guarded(APP_LOG_SITE, "Failed to note the outcome of a backend post: ", false, [&] {
        Poco::Data::Statement statement(*session_);
        const Poco::Int64 key = id;
        statement << "DELETE FROM Outbox WHERE ID = ?;", bind(key);
        return statement.execute() > 0;
    });
}

// The ids are joined into the IN list, so delivered {4, 7} gives "DELETE FROM Outbox WHERE ID IN
// (4, 7);". An empty list skips its statement. The result is true only when the body ran and the
// savepoint was released.
bool SqliteRepository::settleOutboxPosts(const std::vector<std::int64_t>& delivered,
                                         const std::vector<std::int64_t>& refused) {
    const auto ids = [](const std::vector<std::int64_t>& list) {
        std::string text;
        for (const std::int64_t id : list) text += (text.empty() ? "" : ", ") + std::to_string(id);
        return text;
    };
    bool written = false;
    const bool kept = atomically([&] {
        written = guarded(APP_LOG_SITE, "Failed to note the outcome of a backend post: ", false, [&] {
            if (!delivered.empty())
                *session_ << "DELETE FROM Outbox WHERE ID IN (" + ids(delivered) + ");", now;
            // A refusal for good was logged when it came; the post has nothing left to wait for.
            if (!refused.empty()) *session_ << "DELETE FROM Outbox WHERE ID IN (" + ids(refused) + ");", now;
            return true;
        });
        return written;
    });
    return kept && written;
}

// Counts the posts in State 1, deletes every post in States 1, 2 and 3, and returns that count. It
// returns -1 when the read or the delete fails.
std::int64_t SqliteRepository::markInterruptedOutboxPosts() {
    std::int64_t interrupted = -1;
    const bool kept = atomically([&] {
        interrupted = guarded(APP_LOG_SITE, "Failed to read the backend posts: ", std::int64_t{-1}, [&] {
            Poco::Int64 sending = 0;
            *session_ << "SELECT count(*) FROM Outbox WHERE State = 1;", into(sending), now;
            // A file that has none is not written to.
            Poco::Int64 settled = 0;
            *session_ << "SELECT count(*) FROM Outbox WHERE State IN (1, 2, 3);", into(settled), now;
            if (settled > 0) *session_ << "DELETE FROM Outbox WHERE State IN (1, 2, 3);", now;
            return std::int64_t{sending};
        });
        // The -1 fallback marks a failure, which makes atomically roll the savepoint back.
        return interrupted >= 0;
    });
    return kept ? interrupted : -1;
}

// Returns every post in ID order, whatever its state.
std::vector<data::OutboxPost> SqliteRepository::getOutboxPosts() {
    using Result = std::vector<data::OutboxPost>;
    return guarded(APP_LOG_SITE, "Failed to read the backend posts: ", Result{}, [&] {
        std::vector<Row> rows;
        *session_ << std::string("SELECT ") + kColumns + " FROM Outbox ORDER BY ID;", into(rows), now;
        Result posts;
        for (const Row& row : rows) posts.push_back(postOf(row));
        return posts;
    });
}

}  // namespace app
