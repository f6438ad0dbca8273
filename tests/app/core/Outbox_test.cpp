#include "app/core/Outbox.h"

#include "tests/app/core/EngineFixture.h"
#include "tests/app/core/HttpDate.h"
#include "tests/app/core/StoreRefusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using app::Outbox;
using app::PostAttempt;
using engine_testing::httpDate;
using State = app::data::OutboxPost::State;
using nlohmann::json;

// How the backend answers a post: a status, no connection at all, or no answer after the request left.
struct Answer {
    int status = 200;
    bool sent = true;
};

Answer httpStatus(int status) {
    return {status, true};
}
const Answer kNotSent{7, false};
const Answer kNoAnswer{28, true};

// Posts as the backend sees them, by kind, with their keys and times; answers scripted per kind,
// in order (then 200).
class FakeBackend {
  public:
    Outbox::Sender sender(const std::string& kind) {
        return [this, kind](const json& payload, const std::string& key) {
            std::lock_guard lock(mutex);
            const bool mainThread = std::this_thread::get_id() == testThread;
            Answer answer;
            auto& queue = script[kind];
            if (!queue.empty()) {
                answer = queue.front();
                queue.erase(queue.begin());
            }
            received[kind].push_back(payload.at("n").get<int>());
            keys[kind].push_back(key);
            times[kind].push_back(clock ? clock() : std::chrono::steady_clock::now());
            offMainThread = offMainThread && !mainThread;
            return PostAttempt{http::Response{answer.status, "reply", {}, answer.sent},
                               "https://backend.test/" + kind, "", "Request error"};
        };
    }
    void answer(const std::string& kind, std::vector<Answer> answers) {
        std::lock_guard lock(mutex);
        script[kind] = std::move(answers);
    }
    std::vector<int> got(const std::string& kind) {
        std::lock_guard lock(mutex);
        return received[kind];
    }
    std::vector<std::string> keysOf(const std::string& kind) {
        std::lock_guard lock(mutex);
        return keys[kind];
    }
    std::vector<std::chrono::steady_clock::time_point> timesOf(const std::string& kind) {
        std::lock_guard lock(mutex);
        return times[kind];
    }

    std::thread::id testThread = std::this_thread::get_id();
    bool offMainThread = true;
    // The clock of the times recorded.
    std::function<std::chrono::steady_clock::time_point()> clock;

  private:
    std::mutex mutex;
    std::map<std::string, std::vector<Answer>> script;
    std::map<std::string, std::vector<int>> received;
    std::map<std::string, std::vector<std::string>> keys;
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> times;
};

// The commits made to a file in rollback-journal mode: its header's change counter.
std::uint32_t changeCounter(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[28] = {};
    file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    return (std::uint32_t{bytes[24]} << 24) | (std::uint32_t{bytes[25]} << 16) |
           (std::uint32_t{bytes[26]} << 8) | std::uint32_t{bytes[27]};
}

class OutboxTest : public engine_testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        backend.clock = [this] { return deliveries->now(); };
        // The waits without their random part, unless a case wants it.
        outbox->setRandom([] { return 0.0; });
        outbox->setSender(Outbox::kEntries, backend.sender(Outbox::kEntries));
        outbox->setSender(Outbox::kPostback, backend.sender(Outbox::kPostback));
    }

    void add(const std::string& kind, int n) { ASSERT_TRUE(outbox->add(kind, 7, json{{"n", n}})); }
    void deliver() {
        outbox->deliver();
        settle();
    }
    std::vector<State> states() {
        std::vector<State> result;
        for (const auto& post : repo->getOutboxPosts()) result.push_back(post.PostState);
        return result;
    }
    // The states once the outbox has written the outcomes it noted (as at shutdown).
    std::vector<State> written() {
        outbox->close();
        settle();
        return states();
    }

    // An outbox of its own over the same table (the fixture's is closed), with those waits and
    // without their random part; open.
    std::shared_ptr<Outbox> outboxWithWaits(std::chrono::milliseconds first,
                                            std::chrono::milliseconds longest) {
        outbox->close();
        auto box = makeOutbox();
        box->setRetryWaits(first, longest);
        box->setRandom([] { return 0.0; });
        box->setSender(Outbox::kEntries, backend.sender(Outbox::kEntries));
        box->setSender(Outbox::kPostback, backend.sender(Outbox::kPostback));
        box->open();
        deliveries->asked.clear();
        return box;
    }
    std::size_t warnings(const std::string& line) {
        std::size_t count = 0;
        for (const auto& entry : logs.entries())
            if (entry.severity == platform::log::Severity::warning && entry.message == line) ++count;
        return count;
    }

    FakeBackend backend;
};

TEST_F(OutboxTest, TakenPostsGoOnceInOrderFromTheWorker) {
    add(Outbox::kEntries, 1);
    add(Outbox::kPostback, 2);
    add(Outbox::kEntries, 3);
    deliver();
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 3}));
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{2}));
    EXPECT_TRUE(backend.offMainThread);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(telemetry->externals.empty());
    // Each post its own key, made when it was stored.
    const auto entries = backend.keysOf(Outbox::kEntries);
    const auto postbacks = backend.keysOf(Outbox::kPostback);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(postbacks.size(), 1u);
    EXPECT_EQ(entries[0].size(), 36u);
    EXPECT_NE(entries[0], entries[1]);
    EXPECT_NE(entries[0], postbacks[0]);
}

// What the backend did not definitely answer is sent again once its wait has passed, with the
// same key, and not with a delivery before: no answer at all, no connection, its own trouble, too
// many requests, a busy key, for entries a refused API key. A post the backend cannot take as it
// is is refused, and leaves the store as a post taken does. Either way the failure is reported.
TEST_F(OutboxTest, WhatIsSentAgainAfterAnAnswer) {
    using namespace std::chrono_literals;
    const struct {
        const char* kind;
        Answer first;
        bool again;
    } cases[] = {
        {Outbox::kEntries, httpStatus(500), true},   {Outbox::kEntries, httpStatus(503), true},
        {Outbox::kEntries, httpStatus(429), true},   {Outbox::kEntries, httpStatus(401), true},
        {Outbox::kEntries, httpStatus(408), true},   {Outbox::kEntries, httpStatus(409), true},
        {Outbox::kEntries, httpStatus(404), false},  {Outbox::kEntries, httpStatus(400), false},
        {Outbox::kPostback, httpStatus(500), true},  {Outbox::kPostback, httpStatus(503), true},
        {Outbox::kPostback, httpStatus(408), true},  {Outbox::kPostback, httpStatus(429), true},
        {Outbox::kPostback, httpStatus(409), true},  {Outbox::kPostback, httpStatus(403), false},
        {Outbox::kPostback, httpStatus(400), false}, {Outbox::kEntries, kNotSent, true},
        {Outbox::kPostback, kNotSent, true},         {Outbox::kEntries, kNoAnswer, true},
        {Outbox::kPostback, kNoAnswer, true},
    };
    outbox->close();  // each case has an outbox of its own over the same table
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.first.status));
        exec("DELETE FROM Outbox");
        telemetry->externals.clear();
        auto box = makeOutbox();
        box->setRetryWaits(1s, 1s);
        box->setRandom([] { return 0.0; });
        box->setSender(c.kind, backend.sender(c.kind));
        box->open();
        backend.answer(c.kind, {c.first});
        ASSERT_TRUE(box->add(c.kind, 7, json{{"n", ++n}}));
        box->deliver();
        settle();
        ASSERT_EQ(telemetry->externals.size(), 1u);
        EXPECT_EQ(telemetry->externals[0].status, c.first.status);
        EXPECT_EQ(telemetry->externals[0].url, std::string("https://backend.test/") + c.kind);
        const std::size_t sent = backend.got(c.kind).size();
        box->deliver();
        passTime(999ms);
        EXPECT_EQ(backend.got(c.kind).size(), sent);
        passTime(1ms);
        ASSERT_EQ(backend.got(c.kind).size(), sent + (c.again ? 1 : 0));
        if (c.again) {
            const auto keys = backend.keysOf(c.kind);
            EXPECT_EQ(keys[keys.size() - 1], keys[keys.size() - 2]);
        }
        box->close();
        settle();
        EXPECT_TRUE(states().empty());
    }
}

// A post whose key is busy (409) waits on its own: the posts behind it, of its kind or the other,
// go on in the same round. One whose route is in trouble (no answer, no connection, the backend's
// own trouble) holds its route: the posts of its kind wait with it, those of the other go on. A
// delivery ends no wait; once the waits have passed, the first post goes first, then the rest.
TEST_F(OutboxTest, APostWithoutADefiniteAnswerHoldsNoOtherAndInTroubleOnlyItsRoute) {
    using namespace std::chrono_literals;
    const struct {
        Answer busy;
        bool holdsRoute;
    } cases[] = {{httpStatus(409), false}, {httpStatus(500), true}, {kNoAnswer, true}, {kNotSent, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busy.status);
        exec("DELETE FROM Outbox");
        const std::size_t before = backend.got(Outbox::kEntries).size();
        const auto sent = [&] {
            const auto got = backend.got(Outbox::kEntries);
            return std::vector<int>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end());
        };
        backend.answer(Outbox::kEntries, {c.busy});
        add(Outbox::kEntries, 1);
        add(Outbox::kEntries, 2);
        add(Outbox::kPostback, 3);
        deliver();
        EXPECT_EQ(sent(), c.holdsRoute ? (std::vector<int>{1}) : (std::vector<int>{1, 2}));
        EXPECT_EQ(backend.got(Outbox::kPostback).back(), 3);
        add(Outbox::kPostback, 4);
        deliver();
        EXPECT_EQ(backend.got(Outbox::kPostback).back(), 4);
        EXPECT_EQ(sent(), c.holdsRoute ? (std::vector<int>{1}) : (std::vector<int>{1, 2}));
        passTime(1s);
        EXPECT_EQ(sent(), c.holdsRoute ? (std::vector<int>{1, 1, 2}) : (std::vector<int>{1, 2, 1}));
        outbox->flush();
        EXPECT_TRUE(states().empty());
    }
}

// One key the backend keeps busy: its post waits, doubling up to the longest wait, while the
// posts behind it are taken and deliveries come; each end of its wait sends it once more, until
// it is taken.
TEST_F(OutboxTest, EachPostWaitsOnItsOwnGrowingWaitUpToTheLongest) {
    using namespace std::chrono_literals;
    auto box = outboxWithWaits(40ms, 160ms);
    backend.answer(Outbox::kEntries, {httpStatus(409), httpStatus(409), httpStatus(409), httpStatus(409)});
    ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", 1}}));
    box->deliver();
    settle();
    for (int n = 2; n <= 4; ++n) {
        ASSERT_TRUE(box->add(Outbox::kPostback, 7, json{{"n", n}}));
        box->deliver();
        settle();
        EXPECT_EQ(backend.got(Outbox::kPostback).back(), n);
    }
    // The deliveries did not send the busy post again.
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));
    for (const auto wait : {40ms, 80ms, 160ms, 160ms}) {
        const std::size_t sent = backend.got(Outbox::kEntries).size();
        passTime(wait - 1ms);
        EXPECT_EQ(backend.got(Outbox::kEntries).size(), sent);
        passTime(1ms);
        EXPECT_EQ(backend.got(Outbox::kEntries).size(), sent + 1);
    }
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(deliveries->asked, (std::vector<std::chrono::milliseconds>{40ms, 80ms, 160ms, 160ms}));
    const auto keys = backend.keysOf(Outbox::kEntries);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

// Nothing can be sent: the route's wait doubles up to the longest, and is back to the first once
// a post is taken.
TEST_F(OutboxTest, TheRoutesWaitGrowsWhileNothingCanBeSentAndIsSetBackOnceAPostIsTaken) {
    using namespace std::chrono_literals;
    auto box = outboxWithWaits(40ms, 160ms);
    backend.answer(Outbox::kPostback, {kNotSent, kNotSent, kNotSent, kNotSent, httpStatus(200), kNotSent});
    ASSERT_TRUE(box->add(Outbox::kPostback, 7, json{{"n", 1}}));
    box->deliver();
    settle();
    passTime(40ms + 80ms + 160ms + 160ms);
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(deliveries->asked, (std::vector<std::chrono::milliseconds>{40ms, 80ms, 160ms, 160ms}));
    ASSERT_TRUE(box->add(Outbox::kPostback, 7, json{{"n", 2}}));
    box->deliver();
    settle();
    EXPECT_EQ(deliveries->asked.back(), 40ms);
    passTime(40ms);
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1, 1, 1, 1, 1, 2, 2}));
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

// A stored payload is read within the readers' nesting bound: at it the post goes, beyond it the
// post is refused without a request and told by the place and the kind, never by its text.
TEST_F(OutboxTest, AStoredPayloadIsReadWithinTheNestingBound) {
    const struct {
        const char* name;
        std::size_t arrays;  // in "deep", inside the payload's object
        bool sent;
    } cases[] = {{"256 levels", 255, true}, {"257 levels", 256, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        logs.clear();
        exec(
            "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) VALUES "
            "('entries', 7, '{\"user\": \"S3cr3t\", \"n\": " +
            std::to_string(n) + ", \"deep\": " + std::string(c.arrays, '[') + std::string(c.arrays, ']') +
            "}', 0, datetime('now'), 'key-" + std::to_string(n) + "')");
        deliver();
        const auto got = backend.got(Outbox::kEntries);
        EXPECT_EQ(std::count(got.begin(), got.end(), n), c.sent ? 1 : 0);
        EXPECT_EQ(
            logs.contains(platform::log::Severity::error,
                          "Failed to read a backend post: JSON nested deeper than 256 levels in \"deep\""),
            !c.sent);
        EXPECT_EQ(logs.contains(platform::log::Severity::error,
                                "Refused a backend post that cannot be sent: entries"),
                  !c.sent);
        EXPECT_FALSE(logs.contains("S3cr3t"));
    }
}

// A post refused for good is logged once, with its route, the status and its amount, and leaves
// the store: a backend that refuses every post leaves none behind.
TEST_F(OutboxTest, ARefusalForGoodIsLoggedOnceWithRouteStatusAndAmount) {
    backend.answer(Outbox::kEntries, {httpStatus(400)});
    ASSERT_TRUE(outbox->add(Outbox::kEntries, 7, json{{"n", 1}, {"points", 100}}));
    deliver();
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));
    EXPECT_EQ(warnings("The backend refused a post for good: /entries answered 400, amount 100"), 1u);
    EXPECT_TRUE(written().empty());
}

// A pending post stored without a key (by a program that made none, into a file that has them)
// gets one before its first attempt, kept with the post and sent with every attempt.
TEST_F(OutboxTest, APendingPostWithoutAKeyGetsOneBeforeItsFirstAttempt) {
    exec(
        "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt) VALUES ('entries', 7, '{\"n\":1}', 0, "
        "datetime('now'))");
    backend.answer(Outbox::kEntries, {kNoAnswer});
    deliver();
    const auto stored = repo->getOutboxPosts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].IdempotencyKey.size(), 36u);
    passTime(std::chrono::seconds(1));
    EXPECT_EQ(backend.keysOf(Outbox::kEntries), (std::vector<std::string>(2, stored[0].IdempotencyKey)));

    // A store that refuses the key: nothing is sent until it takes one.
    exec(
        "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt) VALUES ('entries', 7, '{\"n\":2}', 0, "
        "datetime('now'))");
    store_testing::refuseWrites(*raw, "Outbox", "UPDATE");
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1}));
    store_testing::allowWrites(*raw, "Outbox", "UPDATE");
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(backend.keysOf(Outbox::kEntries).back().size(), 36u);
}

// Without further deliveries, a post without a definite answer goes again by itself, after waits
// that grow, with its key, until the backend takes it.
TEST_F(OutboxTest, APostWithoutAnAnswerGoesAgainAfterGrowingWaits) {
    using namespace std::chrono_literals;
    auto box = outboxWithWaits(40ms, 160ms);
    backend.answer(Outbox::kEntries, {kNoAnswer, httpStatus(503), kNoAnswer, httpStatus(429)});
    ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", 1}}));
    box->deliver();
    passTime(1s);
    ASSERT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 1, 1, 1}));
    const auto keys = backend.keysOf(Outbox::kEntries);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
    const auto times = backend.timesOf(Outbox::kEntries);
    const std::chrono::milliseconds waits[] = {40ms, 80ms, 160ms, 160ms};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(times[i + 1] - times[i], waits[i]) << i;
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

// A tick stores its entries and their post in one transaction; the outbox adds no commit of its
// own: the outcome of the previous tick's post rides in the next tick's transaction.
TEST_F(OutboxTest, ATickCostsOneCommit) {
    const auto tick = [&](int n) {
        ASSERT_TRUE(repo->atomically([&] {
            exec("UPDATE PowerUpsList SET Points = Points WHERE Id = 1");
            return outbox->add(Outbox::kEntries, 7, json{{"n", n}});
        }));
        deliver();
    };
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::uint32_t before = changeCounter(path);
        tick(n);
        EXPECT_EQ(changeCounter(path) - before, 1u);
    }
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 2, 3, 4}));
    // The last outcome waits for the next transaction, or the close.
    EXPECT_EQ(states(), std::vector<State>{State::Pending});
    EXPECT_TRUE(written().empty());
}

// Posts that an earlier program, without keys, left on their way may have been applied: they are
// never sent again, and leave the store.
TEST_F(OutboxTest, PostsOnTheirWayAtAnEarlierEndAreNotSentAgain) {
    add(Outbox::kPostback, 1);
    add(Outbox::kEntries, 2);
    exec("UPDATE Outbox SET State = 1 WHERE Kind = 'postback'");
    outbox->recover();
    EXPECT_TRUE(logs.contains(platform::log::Severity::warning,
                              "1 backend posts were on their way, without a key, when an earlier program "
                              "ended; they are not sent again, and leave the store"));
    deliver();
    EXPECT_TRUE(backend.got(Outbox::kPostback).empty());
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{2}));
    EXPECT_TRUE(written().empty());
}

// The store refuses the outcome's write: the post is not sent again in this run, and its outcome
// is written with a later transaction.
TEST_F(OutboxTest, ARefusedOutcomeWriteIsWrittenLater) {
    add(Outbox::kPostback, 1);
    deliver();
    store_testing::refuseWrites(*raw, "Outbox", "DELETE");
    add(Outbox::kEntries, 2);
    deliver();
    deliver();
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1}));
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{2}));
    EXPECT_EQ(states(), (std::vector<State>{State::Pending, State::Pending}));
    store_testing::allowWrites(*raw, "Outbox", "DELETE");
    add(Outbox::kEntries, 3);
    deliver();
    EXPECT_EQ(states(), std::vector<State>{State::Pending});
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1}));
}

// A post answered 5xx, or not sent at all, while the store refuses every write of the outbox,
// stays as it was stored; the next start sends it again with the key it was stored with.
TEST_F(OutboxTest, APostWhoseOutcomeWasNotWrittenGoesAgainAtTheNextStart) {
    outbox->close();  // each run has an outbox of its own over the same table
    for (const Answer first : {httpStatus(503), kNotSent, kNoAnswer}) {
        SCOPED_TRACE(first.status);
        exec("DELETE FROM Outbox");
        auto run = std::make_shared<Outbox>(store, queues.deliveries);
        run->setRetryWaits(std::chrono::hours(1), std::chrono::hours(1));
        run->setSender(Outbox::kPostback, backend.sender(Outbox::kPostback));
        run->open();
        backend.answer(Outbox::kPostback, {first});
        ASSERT_TRUE(run->add(Outbox::kPostback, 7, json{{"n", first.status}}));
        store_testing::refuseWrites(*raw, "Outbox", "UPDATE");
        store_testing::refuseWrites(*raw, "Outbox", "DELETE");
        run->deliver();
        settle();
        run->close();
        run.reset();
        store_testing::allowWrites(*raw, "Outbox", "UPDATE");
        store_testing::allowWrites(*raw, "Outbox", "DELETE");

        auto next = std::make_shared<Outbox>(store, queues.deliveries);
        next->setSender(Outbox::kPostback, backend.sender(Outbox::kPostback));
        next->recover();
        next->open();
        settle();
        const auto keys = backend.keysOf(Outbox::kPostback);
        ASSERT_GE(keys.size(), 2u);
        EXPECT_EQ(keys[keys.size() - 1], keys[keys.size() - 2]);
        next->close();
        settle();
        EXPECT_TRUE(states().empty());
    }
}

// A sender that cannot make its request at all leaves the post waiting, and the outbox going.
TEST_F(OutboxTest, ASenderThatFailsToStartLeavesThePostWaiting) {
    int failures = 1;
    outbox->setSender(Outbox::kEntries, [&, taken = backend.sender(Outbox::kEntries)](
                                            const json& payload, const std::string& key) {
        if (failures-- > 0) throw std::runtime_error("Could not initialize curl m_handle");
        return taken(payload, key);
    });
    add(Outbox::kEntries, 1);
    deliver();
    EXPECT_TRUE(backend.got(Outbox::kEntries).empty());
    EXPECT_EQ(states(), std::vector<State>{State::Pending});
    passTime(std::chrono::seconds(1));
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));
    EXPECT_TRUE(written().empty());
}

TEST_F(OutboxTest, NothingLeavesBeforeOpenOrAfterClose) {
    outbox->close();  // the fixture's own, over the same table
    auto closed = std::make_shared<Outbox>(store, queues.deliveries);
    closed->setSender(Outbox::kEntries, backend.sender(Outbox::kEntries));
    ASSERT_TRUE(closed->add(Outbox::kEntries, 1, json{{"n", 1}}));
    closed->deliver();
    settle();
    EXPECT_TRUE(backend.got(Outbox::kEntries).empty());
    closed->open();
    settle();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));

    closed->close();
    ASSERT_TRUE(closed->add(Outbox::kEntries, 1, json{{"n", 2}}));
    closed->deliver();
    settle();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));
    EXPECT_EQ(states(), std::vector<State>{State::Pending});
}

// A post added inside a transaction that is then undone never leaves.
TEST_F(OutboxTest, APostOfAnUndoneTransactionIsNotSent) {
    EXPECT_FALSE(repo->atomically([&] {
        outbox->add(Outbox::kEntries, 7, json{{"n", 1}});
        outbox->deliver();
        return false;
    }));
    settle();
    EXPECT_TRUE(backend.got(Outbox::kEntries).empty());
    EXPECT_TRUE(repo->getOutboxPosts().empty());
}

TEST_F(OutboxTest, StoreOperationsAnswerNeutralResultsOnABrokenStore) {
    add(Outbox::kEntries, 1);
    const auto posts = repo->getOutboxPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].Kind, Outbox::kEntries);
    EXPECT_EQ(posts[0].UserId, 7u);
    EXPECT_EQ(posts[0].IdempotencyKey.size(), 36u);
    EXPECT_EQ(json::parse(posts[0].Payload), (json{{"n", 1}}));
    EXPECT_EQ(repo->nextPendingOutboxPost(0, Outbox::kPostback, {}), std::nullopt);
    EXPECT_EQ(repo->nextPendingOutboxPost(posts[0].ID, "", {}), std::nullopt);
    breakStore();
    EXPECT_EQ(repo->addOutboxPost(Outbox::kEntries, 1, "{}", "key"), 0);
    EXPECT_FALSE(repo->settleOutboxPosts({posts[0].ID}, {}));
    EXPECT_EQ(repo->nextPendingOutboxPost(0, "", {}), std::nullopt);
    EXPECT_FALSE(repo->setOutboxPostState(posts[0].ID, State::Sending));
    EXPECT_FALSE(repo->removeOutboxPost(posts[0].ID));
    EXPECT_EQ(repo->markInterruptedOutboxPosts(), -1);
    EXPECT_TRUE(repo->getOutboxPosts().empty());
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, "Failed to keep a backend post: "));
}

// How an outage looks from the backend: each attempt's time, key and whether it was taken.
struct Attempts {
    struct Attempt {
        std::chrono::steady_clock::time_point at;
        std::string key;
        bool taken;
    };
    std::mutex mutex;
    std::vector<Attempt> list;

    void note(std::chrono::steady_clock::time_point at, const std::string& key, bool taken) {
        std::lock_guard lock(mutex);
        list.push_back({at, key, taken});
    }
    // Attempts in [from, to).
    std::size_t between(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const Attempt& attempt) {
            return attempt.at >= from && attempt.at < to;
        }));
    }
    // The most attempts within one second, from `from` on.
    std::size_t mostInOneSecond(std::chrono::steady_clock::time_point from) {
        std::lock_guard lock(mutex);
        std::vector<std::chrono::steady_clock::time_point> times;
        for (const auto& attempt : list)
            if (attempt.at >= from) times.push_back(attempt.at);
        std::sort(times.begin(), times.end());
        std::size_t most = 0;
        for (std::size_t first = 0, last = 0; last < times.size(); ++last) {
            while (times[last] - times[first] >= std::chrono::seconds(1)) ++first;
            most = std::max(most, last - first + 1);
        }
        return most;
    }
};

PostAttempt answered(int status, http::Headers headers = {}) {
    return PostAttempt{http::Response{status, status == 200 ? "{}" : "busy", std::move(headers), true},
                       "https://backend.test/sweepstakes/add-entries", "", "Request error"};
}

// The backend answers 503 for ten minutes while a post is stored every 6 s: its attempts a minute
// stay flat however many posts wait, each post's failures are reported once, and once the backend
// is back the backlog goes out a few a second; every post is taken once, none dropped.
TEST_F(OutboxTest, ABackendDownForAWhileIsTriedAtAFlatRateAndTheBacklogReturnsWithoutABurst) {
    using namespace std::chrono_literals;
    outbox->close();
    auto box = makeOutbox();
    box->setSpacing(250ms);
    box->setRandom([engine = std::make_shared<std::mt19937>(46)] {
        return std::uniform_real_distribution<double>(0.0, 1.0)(*engine);
    });
    const auto start = deliveries->now();
    const auto back = start + 10min;
    Attempts attempts;
    box->setSender(Outbox::kEntries, [&](const json&, const std::string& key) {
        const auto now = deliveries->now();
        attempts.note(now, key, now >= back);
        return answered(now >= back ? 200 : 503);
    });
    box->open();
    for (int n = 0; n < 100; ++n) {
        ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", n}, {"points", 100}}));
        box->deliver();
        passTime(6s);
    }
    ASSERT_EQ(deliveries->now(), back);
    passTime(1h);
    box->close();
    settle();
    EXPECT_TRUE(states().empty());

    std::vector<std::size_t> perMinute;
    for (int minute = 0; minute < 10; ++minute)
        perMinute.push_back(
            attempts.between(start + std::chrono::minutes(minute), start + std::chrono::minutes(minute + 1)));
    std::string measured;
    for (const std::size_t count : perMinute) measured += std::to_string(count) + " ";
    measured +=
        "a minute; after: " + std::to_string(attempts.mostInOneSecond(back)) + " in one second at most";
    RecordProperty("outage", measured);
    SCOPED_TRACE(measured);
    for (const std::size_t count : perMinute) EXPECT_LE(count, perMinute.front());
    EXPECT_LE(attempts.between(start, back), 15u);
    EXPECT_LE(attempts.mostInOneSecond(back), 4u);
    // The whole backlog is back within the longest wait and the time its spacing takes.
    EXPECT_EQ(attempts.between(back, back + 375s + 100 * 250ms + 1s), 100u);

    std::map<std::string, int> taken;
    std::set<std::string> failed;
    for (const auto& attempt : attempts.list) {
        if (attempt.taken) {
            ++taken[attempt.key];
        } else {
            failed.insert(attempt.key);
        }
    }
    EXPECT_EQ(taken.size(), 100u);
    for (const auto& [key, times] : taken) EXPECT_EQ(times, 1) << key;
    EXPECT_EQ(telemetry->externals.size(), failed.size());
}

// What waited for a route in trouble goes out, once the route is back, one a spacing apart; when it
// is out, the route is not paced any more: a backlog goes at once.
TEST_F(OutboxTest, WhatWaitedForARouteGoesOneASpacingApartOnceItIsBack) {
    using namespace std::chrono_literals;
    outbox->close();
    auto box = makeOutbox();
    box->setRandom([] { return 0.0; });
    box->setSpacing(250ms);
    std::vector<std::chrono::steady_clock::time_point> times;
    bool first = true;
    box->setSender(Outbox::kEntries, [&](const json&, const std::string&) {
        times.push_back(deliveries->now());
        return answered(std::exchange(first, false) ? 503 : 200);
    });
    for (int n = 1; n <= 10; ++n) ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", n}}));
    const auto start = deliveries->now();
    box->open();
    passTime(10s);
    std::vector<std::chrono::milliseconds> offsets;
    for (const auto at : times)
        offsets.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(at - start));
    // The first answered 503, the route back after its wait of a second.
    EXPECT_EQ(offsets, (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 1250ms, 1500ms, 1750ms, 2000ms,
                                                               2250ms, 2500ms, 2750ms, 3000ms, 3250ms}));
    times.clear();
    for (int n = 11; n <= 20; ++n) ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", n}}));
    box->deliver();
    settle();
    EXPECT_EQ(times, std::vector<std::chrono::steady_clock::time_point>(10, start + 10s));
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

// A Retry-After on a 429 or a 503, in seconds or as a date, lengthens the wait of the route, within
// its bound and never below the wait its doubling has reached (here the first); on other answers,
// or unreadable, the wait is the route's own. The post behind the one answered waits for it too.
TEST_F(OutboxTest, ARetryAfterOnA429OrA503SetsTheRoutesWait) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        int status;
        std::function<std::string()> value;
        std::chrono::milliseconds wait;
    } cases[] = {
        {"seconds on a 503", 503, [] { return "120"; }, 120s},
        {"seconds on a 429", 429, [] { return "30"; }, 30s},
        {"a date on a 503", 503, [this] { return httpDate(fakeClock.now() + 90s); }, 90s},
        {"beyond the bound", 503, [] { return "86400"; }, Outbox::kLongestRetryAfter},
        {"below the first wait", 429, [] { return "0"; }, 1s},
        {"a date past", 503, [this] { return httpDate(fakeClock.now() - 90s); }, 1s},
        {"unreadable", 503, [] { return "soon"; }, 1s},
        {"on a 500", 500, [] { return "120"; }, 1s},
    };
    outbox->close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM Outbox");
        // A whole second, as a date gives it.
        fakeClock.setUnix(fakeClock.unixNow() + 1);
        auto box = makeOutbox();
        box->setRandom([] { return 0.0; });
        std::vector<std::chrono::steady_clock::time_point> times;
        box->setSender(Outbox::kEntries, [&](const json&, const std::string&) {
            times.push_back(deliveries->now());
            return times.size() == 1 ? answered(c.status, {{"Retry-After", c.value()}}) : answered(200);
        });
        box->open();
        ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", 1}}));
        ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", 2}}));
        box->deliver();
        passTime(c.wait - 1ms);
        EXPECT_EQ(times.size(), 1u);
        box->deliver();
        passTime(1ms);
        ASSERT_EQ(times.size(), 3u);
        EXPECT_EQ(times[1] - times[0], c.wait);
        box->close();
        settle();
        EXPECT_TRUE(states().empty());
    }
}

// Every wait carries a random part of up to a quarter of it on top, the post's and the route's
// each their own: the second attempt comes when the longer of the two has passed.
TEST_F(OutboxTest, WaitsCarryARandomPartOnTop) {
    using namespace std::chrono_literals;
    const struct {
        double post;
        double route;
        std::chrono::milliseconds wait;
    } cases[] = {{0.0, 0.0, 1000ms}, {0.2, 0.6, 1150ms}, {0.6, 0.2, 1150ms}, {0.999, 0.0, 1249ms}};
    outbox->close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait.count());
        exec("DELETE FROM Outbox");
        auto box = makeOutbox();
        box->setRandom([draws = std::vector<double>{c.post, c.route}, next = std::size_t{0}]() mutable {
            return draws[next++ % draws.size()];
        });
        std::vector<std::chrono::steady_clock::time_point> times;
        box->setSender(Outbox::kEntries, [&](const json&, const std::string&) {
            times.push_back(deliveries->now());
            return answered(times.size() == 1 ? 503 : 200);
        });
        box->open();
        ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", 1}}));
        box->deliver();
        passTime(2s);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_EQ(times[1] - times[0], c.wait);
        box->close();
        settle();
    }

    // Without a fixed draw, ten busy keys come back at ten instants of the wait and its quarter.
    // Each is behind a post the backend takes, so that its 409 holds only its own post.
    auto box = makeOutbox();
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> times;
    box->setSender(Outbox::kEntries, [&](const json& payload, const std::string& key) {
        const bool busy = payload.at("n").get<int>() % 2 == 0;
        if (busy) times[key].push_back(deliveries->now());
        return answered(busy && times[key].size() == 1 ? 409 : 200);
    });
    box->open();
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", n}}));
    box->deliver();
    passTime(2s);
    ASSERT_EQ(times.size(), 10u);
    std::set<std::chrono::steady_clock::duration> waits;
    for (const auto& [key, sent] : times) {
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_GE(sent[1] - sent[0], 1000ms);
        EXPECT_LE(sent[1] - sent[0], 1250ms);
        waits.insert(sent[1] - sent[0]);
    }
    EXPECT_GT(waits.size(), 1u);
    box->close();
    settle();
}

// One key the backend keeps busy (409) for two hours while a post is stored every minute: the
// others are taken at once and the busy one goes at its own growing waits; the log says once that
// it has waited more than an hour, with route, status and amount, and once that it was taken;
// its failures are reported once.
TEST_F(OutboxTest, APostWaitingAnHourIsLoggedOnceAndOnceMoreWhenTaken) {
    using namespace std::chrono_literals;
    outbox->close();
    auto box = makeOutbox();
    box->setRandom([] { return 0.0; });
    const auto start = deliveries->now();
    std::map<int, int> attempts;
    box->setSender(Outbox::kEntries, [&](const json& payload, const std::string&) {
        const int n = payload.at("n").get<int>();
        ++attempts[n];
        return answered(n == 1 && deliveries->now() < start + 2h ? 409 : 200);
    });
    box->open();
    ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", 1}, {"points", 100}}));
    box->deliver();
    settle();
    const std::string waited =
        "A backend post has waited more than an hour: /sweepstakes/add-entries answered 409, amount 100";
    for (int n = 2; n <= 130; ++n) {
        ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", n}, {"points", 10}}));
        box->deliver();
        settle();
        EXPECT_EQ(attempts[n], 1) << n;
        if (n == 55) {
            EXPECT_EQ(warnings(waited), 0u);
        }
        passTime(1min);
    }
    EXPECT_EQ(warnings(waited), 1u);
    // Its own waits, doubling to five minutes: about a dozen attempts an hour.
    EXPECT_LE(attempts[1], 35);
    std::size_t takenLines = 0;
    for (const auto& entry : logs.entries()) {
        const std::string& text = entry.message;
        if (entry.severity == platform::log::Severity::warning &&
            text.rfind("A backend post was taken after waiting ", 0) == 0 &&
            text.find(" minutes: /sweepstakes/add-entries, amount 100") != std::string::npos)
            ++takenLines;
    }
    EXPECT_EQ(takenLines, 1u);
    EXPECT_TRUE(logs.contains(platform::log::Severity::warning, "A backend post was taken after waiting 12"));
    EXPECT_EQ(telemetry->externals.size(), 1u);
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

// The store as the outbox asks it, each call counted.
class CountingStore : public app::IOutboxStore {
  public:
    explicit CountingStore(std::shared_ptr<app::IOutboxStore> store_) : store(std::move(store_)) {}
    std::int64_t addOutboxPost(const std::string& kind, std::uint32_t userId, const std::string& payload,
                               const std::string& key) override {
        ++calls;
        return store->addOutboxPost(kind, userId, payload, key);
    }
    std::optional<app::data::OutboxPost> nextPendingOutboxPost(
        std::int64_t afterId, const std::string& kind, const std::function<std::string()>& newKey) override {
        ++calls;
        return store->nextPendingOutboxPost(afterId, kind, newKey);
    }
    std::optional<std::vector<std::pair<std::int64_t, std::string>>> pendingOutboxPosts(
        std::int64_t afterId) override {
        ++calls;
        return store->pendingOutboxPosts(afterId);
    }
    std::optional<app::data::OutboxPost> pendingOutboxPost(std::int64_t id,
                                                           const std::function<std::string()>& newKey) override {
        ++calls;
        return store->pendingOutboxPost(id, newKey);
    }
    bool setOutboxPostState(std::int64_t id, State state) override {
        ++calls;
        return store->setOutboxPostState(id, state);
    }
    bool removeOutboxPost(std::int64_t id) override {
        ++calls;
        return store->removeOutboxPost(id);
    }
    bool settleOutboxPosts(const std::vector<std::int64_t>& delivered,
                           const std::vector<std::int64_t>& refused) override {
        ++calls;
        return store->settleOutboxPosts(delivered, refused);
    }
    std::int64_t markInterruptedOutboxPosts() override {
        ++calls;
        return store->markInterruptedOutboxPosts();
    }
    std::vector<app::data::OutboxPost> getOutboxPosts() override {
        ++calls;
        return store->getOutboxPosts();
    }

    std::size_t calls = 0;

  private:
    std::shared_ptr<app::IOutboxStore> store;
};

// Choosing the next post costs the same however many wait: with its route held, a delivery's round
// asks the store as often with 10,000 posts waiting as with 10.
TEST_F(OutboxTest, ARoundAsksTheStoreAsOftenWith10000PostsWaitingAsWith10) {
    outbox->close();
    std::map<int, std::size_t> callsARound;
    for (const int waiting : {10, 10000}) {
        SCOPED_TRACE(waiting);
        exec("DELETE FROM Outbox");
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(waiting) +
             ") INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) "
             "SELECT 'entries', 7, '{\"n\":' || i || '}', 0, datetime('now'), 'key-' || i FROM n");
        const auto counting = std::make_shared<CountingStore>(store);
        auto box = std::make_shared<Outbox>(counting, deliveries);
        box->setRandom([] { return 0.0; });
        std::size_t attempts = 0;
        box->setSender(Outbox::kEntries, [&](const json&, const std::string&) {
            ++attempts;
            return answered(503);
        });
        box->open();
        settle();
        ASSERT_EQ(attempts, 1u);
        counting->calls = 0;
        for (int round = 0; round < 4; ++round) {
            box->deliver();
            settle();
        }
        EXPECT_EQ(attempts, 1u);
        callsARound[waiting] = counting->calls / 4;
        box->close();
        settle();
    }
    EXPECT_LE(callsARound[10], 1u);
    EXPECT_EQ(callsARound[10000], callsARound[10]);
}

// Every attempt of a route, 409s included, stays within the pace of a route answering 503: the
// first hour of 30 waiting posts, each case against a plain 503's. A Retry-After of 0, 1 or a date
// already past does not shorten the route's wait; one busy post does not set a 503 route back.
TEST_F(OutboxTest, EveryAttemptOfARouteIsHeldToThePaceOfA503Route) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        // The answer to post n.
        std::function<PostAttempt(int n)> answer;
    } cases[] = {
        {"503", [](int) { return answered(503); }},
        {"409 to every post", [](int) { return answered(409); }},
        {"409 to one post, 503 to the others", [](int n) { return answered(n == 1 ? 409 : 503); }},
        {"409 to one post, the others no connection",
         [](int n) {
             return n == 1 ? answered(409)
                           : PostAttempt{http::Response{7, "", {}, false}, "https://backend.test/e", "", ""};
         }},
        {"503, Retry-After: 0", [](int) { return answered(503, {{"Retry-After", "0"}}); }},
        {"503, Retry-After: 1", [](int) { return answered(503, {{"Retry-After", "1"}}); }},
        {"503, Retry-After a date past",
         [this](int) { return answered(503, {{"Retry-After", httpDate(fakeClock.now() - 60s)}}); }},
        {"429, Retry-After: 0", [](int) { return answered(429, {{"Retry-After", "0"}}); }},
    };
    outbox->close();
    std::size_t plain = 0;
    std::string measured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM Outbox");
        auto box = makeOutbox();
        box->setRandom([] { return 0.0; });
        std::size_t attempts = 0;
        const auto start = deliveries->now();
        box->setSender(Outbox::kEntries, [&](const json& payload, const std::string&) {
            if (deliveries->now() < start + 1h) ++attempts;
            return c.answer(payload.at("n").get<int>());
        });
        box->open();
        for (int n = 1; n <= 30; ++n) ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", n}}));
        box->deliver();
        passTime(1h);
        box->close();
        settle();
        if (plain == 0) plain = attempts;
        measured += std::string(c.name) + ": " + std::to_string(attempts) + "; ";
        // The one attempt more: a lone 409 holds only its own post.
        EXPECT_LE(attempts, plain + 1);
    }
    RecordProperty("attempts in the first hour", measured);
    SCOPED_TRACE(measured);
    EXPECT_GE(plain, 15u);
    EXPECT_LE(plain, 25u);
}

// Rows that earlier programs kept for good (on their way without a key, unknown, refused) leave the
// store at the start, once; the pending ones stay and go. A file without such rows is not written.
TEST_F(OutboxTest, RowsEarlierProgramsKeptForGoodLeaveTheStoreAtTheStart) {
    outbox->close();
    exec(
        "INSERT INTO Outbox (Kind, UserId, Payload, State, CreatedAt, IdempotencyKey) VALUES "
        "('entries', 7, '{\"n\":1}', 3, datetime('now'), NULL), "
        "('entries', 7, '{\"n\":2}', 0, datetime('now'), 'key-2'), "
        "('postback', 7, '{\"n\":3}', 2, datetime('now'), NULL), "
        "('entries', 7, '{\"n\":4}', 1, datetime('now'), NULL), "
        "('postback', 7, '{\"n\":5}', 3, datetime('now'), 'key-5'), "
        "('postback', 7, '{\"n\":6}', 0, datetime('now'), 'key-6')");
    auto box = makeOutbox();
    box->setSender(Outbox::kEntries, backend.sender(Outbox::kEntries));
    box->setSender(Outbox::kPostback, backend.sender(Outbox::kPostback));
    box->recover();
    EXPECT_EQ(states(), (std::vector<State>{State::Pending, State::Pending}));
    EXPECT_TRUE(logs.contains(platform::log::Severity::warning, "1 backend posts were on their way"));
    const std::uint32_t before = changeCounter(path);
    logs.clear();
    box->recover();
    EXPECT_EQ(changeCounter(path), before);
    EXPECT_FALSE(logs.contains("backend posts were on their way"));
    box->open();
    settle();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{2}));
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{6}));
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

}  // namespace
