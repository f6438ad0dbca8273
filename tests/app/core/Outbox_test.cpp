#include "app/core/Outbox.h"

#include "tests/app/core/EngineFixture.h"
#include "tests/app/core/StoreRefusals.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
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

// Posts as the backend sees them, by kind; answers scripted per kind, in order (then 200).
class FakeBackend {
  public:
    Outbox::Sender sender(const std::string& kind) {
        return [this, kind](const json& payload) {
            std::lock_guard lock(mutex);
            const bool mainThread = std::this_thread::get_id() == testThread;
            Answer answer;
            auto& queue = script[kind];
            if (!queue.empty()) {
                answer = queue.front();
                queue.erase(queue.begin());
            }
            received[kind].push_back(payload.at("n").get<int>());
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

    std::thread::id testThread = std::this_thread::get_id();
    bool offMainThread = true;

  private:
    std::mutex mutex;
    std::map<std::string, std::vector<Answer>> script;
    std::map<std::string, std::vector<int>> received;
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
    EXPECT_TRUE(repo->getOutboxPosts().empty());
    EXPECT_TRUE(telemetry->externals.empty());
}

// Entries the backend refused for now are sent again with the next delivery; a postback is never
// sent twice; a post the backend cannot take as it is stays refused.
TEST_F(OutboxTest, WhatIsSentAgainAfterAnAnswer) {
    const struct {
        const char* kind;
        Answer first;
        bool again;
    } cases[] = {
        {Outbox::kEntries, httpStatus(500), true},   {Outbox::kEntries, httpStatus(503), true},
        {Outbox::kEntries, httpStatus(429), true},   {Outbox::kEntries, httpStatus(401), true},
        {Outbox::kEntries, httpStatus(404), false},  {Outbox::kEntries, httpStatus(400), false},
        {Outbox::kPostback, httpStatus(500), false}, {Outbox::kPostback, httpStatus(403), false},
        {Outbox::kEntries, kNotSent, true},          {Outbox::kPostback, kNotSent, true},
        {Outbox::kEntries, kNoAnswer, false},        {Outbox::kPostback, kNoAnswer, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.first.status));
        exec("DELETE FROM Outbox");
        telemetry->externals.clear();
        backend.answer(c.kind, {c.first});
        add(c.kind, ++n);
        deliver();
        ASSERT_EQ(telemetry->externals.size(), 1u);
        EXPECT_EQ(telemetry->externals[0].status, c.first.status);
        EXPECT_EQ(telemetry->externals[0].url, std::string("https://backend.test/") + c.kind);
        const std::size_t sent = backend.got(c.kind).size();
        deliver();
        EXPECT_EQ(backend.got(c.kind).size(), sent + (c.again ? 1 : 0));
        if (c.again) {
            EXPECT_TRUE(repo->getOutboxPosts().empty());
        } else {
            const State kept = c.first.status < 100 ? State::Unknown : State::Refused;
            EXPECT_EQ(states(), std::vector<State>{kept});
        }
    }
}

// A kind the backend did not take waits for the next delivery, so a refusing backend costs one
// request a delivery; the other kind goes on. Without a connection nothing more is tried.
TEST_F(OutboxTest, ARefusedKindWaitsForTheNextDelivery) {
    backend.answer(Outbox::kEntries, {httpStatus(500)});
    add(Outbox::kEntries, 1);
    add(Outbox::kEntries, 2);
    add(Outbox::kPostback, 3);
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{3}));
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 2}));

    backend.answer(Outbox::kEntries, {kNotSent});
    add(Outbox::kEntries, 4);
    add(Outbox::kPostback, 5);
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1, 1, 2, 4}));
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{3}));
    deliver();
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{3, 5}));
    EXPECT_TRUE(repo->getOutboxPosts().empty());
}

// A post on its way when the program ended may have been applied: it is kept and never sent again.
TEST_F(OutboxTest, PostsOnTheirWayAtAnEarlierEndAreNotSentAgain) {
    add(Outbox::kPostback, 1);
    add(Outbox::kEntries, 2);
    exec("UPDATE Outbox SET State = 1 WHERE Kind = 'postback'");
    outbox->recover();
    EXPECT_TRUE(logs.contains(platform::log::Severity::warning, "1 backend posts were on their way"));
    deliver();
    EXPECT_TRUE(backend.got(Outbox::kPostback).empty());
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{2}));
    EXPECT_EQ(states(), std::vector<State>{State::Unknown});
}

// The store refuses the writes around an attempt: a post not marked as on its way is not sent;
// one whose delivery cannot be noted stays on its way, and so is never sent a second time.
TEST_F(OutboxTest, RefusedStateWritesNeverSendAPostTwice) {
    add(Outbox::kPostback, 1);
    store_testing::refuseWrites(*raw, "Outbox", "UPDATE");
    deliver();
    EXPECT_TRUE(backend.got(Outbox::kPostback).empty());
    EXPECT_EQ(states(), std::vector<State>{State::Pending});

    store_testing::allowWrites(*raw, "Outbox", "UPDATE");
    store_testing::refuseWrites(*raw, "Outbox", "DELETE");
    deliver();
    deliver();
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1}));
    EXPECT_EQ(states(), std::vector<State>{State::Sending});
    store_testing::allowWrites(*raw, "Outbox", "DELETE");
    outbox->recover();
    deliver();
    EXPECT_EQ(backend.got(Outbox::kPostback), (std::vector<int>{1}));
    EXPECT_EQ(states(), std::vector<State>{State::Unknown});
}

// A sender that cannot make its request at all leaves the post waiting, and the outbox going.
TEST_F(OutboxTest, ASenderThatFailsToStartLeavesThePostWaiting) {
    int failures = 1;
    outbox->setSender(Outbox::kEntries, [&, taken = backend.sender(Outbox::kEntries)](const json& payload) {
        if (failures-- > 0) throw std::runtime_error("Could not initialize curl m_handle");
        return taken(payload);
    });
    add(Outbox::kEntries, 1);
    deliver();
    EXPECT_TRUE(backend.got(Outbox::kEntries).empty());
    EXPECT_EQ(states(), std::vector<State>{State::Pending});
    deliver();
    EXPECT_EQ(backend.got(Outbox::kEntries), (std::vector<int>{1}));
    EXPECT_TRUE(repo->getOutboxPosts().empty());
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
    EXPECT_EQ(json::parse(posts[0].Payload), (json{{"n", 1}}));
    EXPECT_EQ(repo->nextPendingOutboxPost(0, Outbox::kPostback), std::nullopt);
    EXPECT_EQ(repo->nextPendingOutboxPost(posts[0].ID, ""), std::nullopt);
    breakStore();
    EXPECT_EQ(repo->addOutboxPost(Outbox::kEntries, 1, "{}"), 0);
    EXPECT_EQ(repo->nextPendingOutboxPost(0, ""), std::nullopt);
    EXPECT_FALSE(repo->setOutboxPostState(posts[0].ID, State::Sending));
    EXPECT_FALSE(repo->removeOutboxPost(posts[0].ID));
    EXPECT_EQ(repo->markInterruptedOutboxPosts(), -1);
    EXPECT_TRUE(repo->getOutboxPosts().empty());
    EXPECT_TRUE(logs.contains(platform::log::Severity::error, "Failed to keep a backend post: "));
}

}  // namespace
