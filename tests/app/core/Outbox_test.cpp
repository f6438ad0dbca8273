#include "app/core/Outbox.h"

#include "tests/app/core/EngineFixture.h"
#include "tests/app/core/StoreRefusals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using app::Outbox;
using app::PostAttempt;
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
            times[kind].push_back(std::chrono::steady_clock::now());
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

// The deliveries' worker whose waits end when the test says so, each recorded with its length.
class ManualWaits : public app::IBackendQueue {
  public:
    explicit ManualWaits(std::shared_ptr<app::IBackendQueue> worker_) : worker(std::move(worker_)) {}
    bool submit(Job job) override { return worker->submit(std::move(job)); }
    void defer(Continuation work) override { worker->defer(std::move(work)); }
    void deferAfter(std::chrono::milliseconds delay, Continuation work) override {
        asked.push_back(delay);
        pending.push_back(std::move(work));
    }
    // Ends every wait asked for so far.
    void elapse() {
        auto due = std::move(pending);
        pending.clear();
        for (auto& work : due) work();
    }

    std::vector<std::chrono::milliseconds> asked;

  private:
    std::shared_ptr<app::IBackendQueue> worker;
    std::vector<Continuation> pending;
};

class OutboxTest : public engine_testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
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

    // An outbox of its own over the same table (the fixture's is closed), with those waits.
    std::shared_ptr<Outbox> outboxWithWaits(std::shared_ptr<app::IBackendQueue> worker,
                                            std::chrono::milliseconds first,
                                            std::chrono::milliseconds longest) {
        outbox->close();
        auto box = std::make_shared<Outbox>(store, std::move(worker));
        box->setRetryWaits(first, longest);
        box->setSender(Outbox::kEntries, backend.sender(Outbox::kEntries));
        box->setSender(Outbox::kPostback, backend.sender(Outbox::kPostback));
        box->open();
        return box;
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

// What the backend did not definitely answer is sent again with the next delivery, with the same
// key: no answer at all, its own trouble, too many requests, for entries a refused API key. A post
// the backend cannot take as it is stays refused.
TEST_F(OutboxTest, WhatIsSentAgainAfterAnAnswer) {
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
        {Outbox::kPostback, httpStatus(403), false}, {Outbox::kPostback, httpStatus(400), false},
        {Outbox::kEntries, kNotSent, true},          {Outbox::kPostback, kNotSent, true},
        {Outbox::kEntries, kNoAnswer, true},         {Outbox::kPostback, kNoAnswer, true},
    };
    outbox->close();  // each case has an outbox of its own over the same table
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.first.status));
        exec("DELETE FROM Outbox");
        telemetry->externals.clear();
        auto box = std::make_shared<Outbox>(store, queues.deliveries);
        box->setRetryWaits(std::chrono::hours(1), std::chrono::hours(1));
        box->setReport([this](const common::RequestException& failure) { telemetry->sendExternal(failure); });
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
        settle();
        ASSERT_EQ(backend.got(c.kind).size(), sent + (c.again ? 1 : 0));
        if (c.again) {
            const auto keys = backend.keysOf(c.kind);
            EXPECT_EQ(keys[keys.size() - 1], keys[keys.size() - 2]);
        }
        box->close();
        settle();
        EXPECT_EQ(states(), c.again ? std::vector<State>{} : std::vector<State>{State::Refused});
    }
}

// A post the backend did not definitely answer waits on its own; the posts behind it, of its kind
// or the other, go on in the same round. It goes again with the next delivery. Without a
// connection nothing more is tried.
TEST_F(OutboxTest, APostWithoutADefiniteAnswerHoldsNoOther) {
    for (const Answer busy : {httpStatus(409), httpStatus(500), kNoAnswer}) {
        SCOPED_TRACE(busy.status);
        exec("DELETE FROM Outbox");
        const std::size_t before = backend.got(Outbox::kEntries).size();
        backend.answer(Outbox::kEntries, {busy});
        add(Outbox::kEntries, 1);
        add(Outbox::kEntries, 2);
        add(Outbox::kPostback, 3);
        deliver();
        const auto got = backend.got(Outbox::kEntries);
        EXPECT_EQ(std::vector<int>(got.begin() + static_cast<std::ptrdiff_t>(before), got.end()),
                  (std::vector<int>{1, 2}));
        EXPECT_EQ(backend.got(Outbox::kPostback).back(), 3);
        deliver();
        EXPECT_EQ(backend.got(Outbox::kEntries).size(), before + 3);
        EXPECT_EQ(backend.got(Outbox::kEntries).back(), 1);
        outbox->flush();
        EXPECT_TRUE(states().empty());
    }

    backend.answer(Outbox::kEntries, {kNotSent});
    add(Outbox::kEntries, 4);
    add(Outbox::kPostback, 5);
    const std::size_t postbacks = backend.got(Outbox::kPostback).size();
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries).back(), 4);
    EXPECT_EQ(backend.got(Outbox::kPostback).size(), postbacks);
    deliver();
    EXPECT_EQ(backend.got(Outbox::kPostback).back(), 5);
    EXPECT_TRUE(written().empty());
}

// One key the backend keeps busy: its post waits, doubling up to the longest wait, while the
// posts behind it are taken; each end of its wait sends it once more, until it is taken.
TEST_F(OutboxTest, EachPostWaitsOnItsOwnGrowingWaitUpToTheLongest) {
    using namespace std::chrono_literals;
    auto waits = std::make_shared<ManualWaits>(queues.deliveries);
    auto box = outboxWithWaits(waits, 40ms, 160ms);
    backend.answer(Outbox::kEntries, {httpStatus(409), httpStatus(409), httpStatus(409), httpStatus(409)});
    ASSERT_TRUE(box->add(Outbox::kEntries, 7, json{{"n", 1}}));
    box->deliver();
    settle();
    for (int n = 2; n <= 4; ++n) {
        ASSERT_TRUE(box->add(Outbox::kPostback, 7, json{{"n", n}}));
        box->deliver();
        settle();
        // The delivery sent the busy post once more, and the new one.
        EXPECT_EQ(backend.got(Outbox::kPostback).back(), n);
    }
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 1, 1}));
    for (int i = 0; i < 2; ++i) {
        waits->elapse();
        settle();
    }
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(waits->asked, (std::vector<std::chrono::milliseconds>{40ms, 80ms, 160ms, 160ms}));
    const auto keys = backend.keysOf(Outbox::kEntries);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

// Nothing can be sent: the next round comes after a wait that doubles up to the longest, and
// starts from the first again once a post is taken.
TEST_F(OutboxTest, TheWaitWhileNothingCanBeSentIsSetBackOnceAPostIsTaken) {
    using namespace std::chrono_literals;
    auto waits = std::make_shared<ManualWaits>(queues.deliveries);
    auto box = outboxWithWaits(waits, 40ms, 160ms);
    backend.answer(Outbox::kPostback, {kNotSent, kNotSent, kNotSent, kNotSent, httpStatus(200), kNotSent});
    ASSERT_TRUE(box->add(Outbox::kPostback, 7, json{{"n", 1}}));
    box->deliver();
    settle();
    for (int i = 0; i < 4; ++i) {
        waits->elapse();
        settle();
    }
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1, 1, 1, 1, 1}));
    EXPECT_EQ(waits->asked, (std::vector<std::chrono::milliseconds>{40ms, 80ms, 160ms, 160ms}));
    ASSERT_TRUE(box->add(Outbox::kPostback, 7, json{{"n", 2}}));
    box->deliver();
    settle();
    EXPECT_EQ(waits->asked.back(), 40ms);
    waits->elapse();
    settle();
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1, 1, 1, 1, 1, 2, 2}));
    box->close();
    settle();
    EXPECT_TRUE(states().empty());
}

// A post refused for good is logged once, with its route, the status and its amount.
TEST_F(OutboxTest, ARefusalForGoodIsLoggedOnceWithRouteStatusAndAmount) {
    backend.answer(Outbox::kEntries, {httpStatus(400)});
    ASSERT_TRUE(outbox->add(Outbox::kEntries, 7, json{{"n", 1}, {"points", 100}}));
    deliver();
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));
    const std::string line = "The backend refused a post for good: /entries answered 400, amount 100";
    std::size_t warnings = 0;
    for (const auto& entry : logs.entries())
        if (entry.severity == platform::log::Severity::warning && entry.message == line) ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(written(), std::vector<State>{State::Refused});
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
    deliver();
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
    outbox->setRetryWaits(40ms, 160ms);
    backend.answer(Outbox::kEntries, {kNoAnswer, httpStatus(503), kNoAnswer, httpStatus(429)});
    add(Outbox::kEntries, 1);
    deliver();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (backend.got(Outbox::kEntries).size() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        settle();
    }
    ASSERT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 1, 1, 1}));
    const auto keys = backend.keysOf(Outbox::kEntries);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
    const auto times = backend.timesOf(Outbox::kEntries);
    const std::chrono::milliseconds waits[] = {40ms, 80ms, 160ms, 160ms};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_GE(times[i + 1] - times[i], waits[i]) << i;
    settle();
    EXPECT_TRUE(written().empty());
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
// kept and never sent again.
TEST_F(OutboxTest, PostsOnTheirWayAtAnEarlierEndAreNotSentAgain) {
    add(Outbox::kPostback, 1);
    add(Outbox::kEntries, 2);
    exec("UPDATE Outbox SET State = 1 WHERE Kind = 'postback'");
    outbox->recover();
    EXPECT_TRUE(logs.contains(platform::log::Severity::warning, "1 backend posts were on their way"));
    deliver();
    EXPECT_TRUE(backend.got(Outbox::kPostback).empty());
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{2}));
    EXPECT_EQ(written(), std::vector<State>{State::Unknown});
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
    deliver();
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

}  // namespace
