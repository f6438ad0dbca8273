#pragma once
// The engine fixture: the store fixture's migrated database, a fake wall clock, a recording
// telemetry, the sweepstakes client over a scripted backend, quiet defaults.

#include "app/core/AchievementValues.h"
#include "app/core/BackendWorker.h"
#include "app/core/Outbox.h"
#include "app/core/PointsManager.h"
#include "app/core/RewardsTelemetry.h"
#include "app/core/SweepstakesApi.h"
#include "app/core/SweepstakesEngine.h"
#include "common/RequestException.h"
#include "common/TolvaneNodeBase.h"
#include "http/IClient.h"
#include "tests/app/core/StoreFixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine_testing {

class FakeClock {
  public:
    // Midday of an ordinary day in the test's zone (2026-06-10 12:00 at 5:30 east of UTC), far from
    // a day's, month's or year's end: a case that needs another instant sets it.
    FakeClock() : now_(std::chrono::system_clock::from_time_t(1781073000)) {}

    app::EngineClock clock() {
        return [this] { return now_; };
    }
    std::chrono::system_clock::time_point now() const { return now_; }
    void set(std::chrono::system_clock::time_point when) { now_ = when; }
    std::int64_t unixNow() const { return app::unixSecondsOf(now_); }
    void setUnix(std::int64_t seconds) { now_ = std::chrono::system_clock::from_time_t(seconds); }
    void advance(std::int64_t seconds) { now_ += std::chrono::seconds(seconds); }
    void advanceMilliseconds(std::int64_t ms) { now_ += std::chrono::milliseconds(ms); }
    // A local date and time in the test's zone.
    void setLocal(int year, int month, int day, int hour, int minute, int second) {
        std::tm local{};
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        local.tm_isdst = -1;
        setUnix(std::mktime(&local));
    }

  private:
    std::chrono::system_clock::time_point now_;
};

// The compute node as the daily report sees it.
class FakeNode : public common::TolvaneNodeBase {
  public:
    void initialize(const std::string&, bool, common::NodeInitializedCallback) override {}
    bool isAvailable() const override { return available; }
    bool start() override { return running = true; }
    bool stop() override { return !(running = false); }
    bool isStartRequested() const override { return running; }
    bool isRunning() const override { return running; }

    bool available = true;
    bool running = true;
};

struct Postback {
    std::string configId;
    std::string userId;
    double points = 0.0;
    std::string reason;
    nlohmann::json extra;
    std::thread::id thread;
    std::string idempotencyKey;
};

struct External {
    std::string message;
    std::string url;
    std::string requestBody;
    std::string responseBody;
    std::int32_t status = 0;
};

// Records what the engines send; the postback may be refused. Postbacks arrive on the outbox's
// worker.
class RecordingTelemetry : public app::IRewardsTelemetry {
  public:
    app::PostAttempt sendPostback(const nlohmann::json& postback,
                                  const std::string& idempotencyKey) override {
        std::lock_guard lock(mutex);
        postbacks.push_back({postback.at("configId").get<std::string>(),
                             postback.at("userId").get<std::string>(), postback.at("points").get<double>(),
                             postback.at("reason").get<std::string>(), postback.at("extra"),
                             std::this_thread::get_id(), idempotencyKey});
        http::Response reply{refusePostback ? 403 : 200, refusePostback ? "denied" : "{}", {}};
        return app::PostAttempt{reply, "https://telemetry.test/events", "{\"postback\":1}", "Request failed"};
    }
    void sendExternal(const common::RequestException& error) override {
        std::lock_guard lock(mutex);
        externals.push_back({error.getMessage(), error.getUrl(), error.getRequestBody(),
                             error.getResponseBody(), error.getStatusCode()});
    }
    void sendDailyPing(nlohmann::json data) override {
        std::lock_guard lock(mutex);
        dailyPings.push_back(std::move(data));
    }

    std::mutex mutex;
    bool refusePostback = false;
    std::vector<Postback> postbacks;
    std::vector<External> externals;
    std::vector<nlohmann::json> dailyPings;
};

struct Request {
    std::string method;
    std::string url;
    std::string body;
    http::Headers headers;
};

// The sweepstakes service's replies by path; every request is recorded.
// Answered on the workers' threads; the test reads and changes it while they are idle.
struct ScriptedBackend {
    std::map<std::string, http::Response> replies;
    std::vector<Request> requests;
    std::mutex mutex;

    http::Response answer(const std::string& method, const std::string& url, const std::string& body,
                          http::Headers headers = {}) {
        std::lock_guard lock(mutex);
        requests.push_back({method, url, body, std::move(headers)});
        const std::string path = url.substr(0, url.find('?'));
        const auto found = replies.find(path);
        if (found == replies.end()) return {404, "not found", {}};
        return found->second;
    }
    std::size_t count(const std::string& path) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& request : requests)
            if (request.url.rfind(path, 0) == 0) ++n;
        return n;
    }
};

class ScriptedClient : public http::IClient {
  public:
    explicit ScriptedClient(std::shared_ptr<ScriptedBackend> backend_) : backend(std::move(backend_)) {}
    std::string getBaseUrl() const override { return "http://127.0.0.1:9"; }
    http::Response get(const std::string& url, http::Headers) override {
        return backend->answer("GET", url, "");
    }
    http::Response post(const std::string& url, const std::string& body, http::Headers headers) override {
        return backend->answer("POST", url, body, std::move(headers));
    }
    void download(const std::string&, const std::wstring&) override {}

  private:
    std::shared_ptr<ScriptedBackend> backend;
};

// The engines' backend workers, whose answers reach the test's thread only through settle.
class TestQueues {
  public:
    TestQueues() : requests(make()), deliveries(make()) {}
    ~TestQueues() { stop(); }

    // Runs the answers that came until both workers are idle and nothing more is waiting.
    void settle() {
        using namespace std::chrono_literals;
        for (int round = 0; round < 10000; ++round) {
            requests->waitIdle(10s);
            deliveries->waitIdle(10s);
            std::deque<std::function<void()>> now;
            {
                std::lock_guard lock(mutex);
                now.swap(posted->answers);
            }
            if (now.empty() && requests->idle() && deliveries->idle()) return;
            for (auto& answer : now) answer();
        }
        ADD_FAILURE() << "The backend answers did not settle";
    }
    void stop() {
        requests->stop();
        deliveries->stop();
    }

    std::shared_ptr<app::BackendWorker> requests;
    std::shared_ptr<app::BackendWorker> deliveries;

  private:
    struct Posted {
        std::deque<std::function<void()>> answers;
    };
    std::shared_ptr<app::BackendWorker> make() {
        return std::make_shared<app::BackendWorker>([this](std::function<void()> answer) {
            std::lock_guard lock(mutex);
            posted->answers.push_back(std::move(answer));
        });
    }
    std::mutex mutex;
    std::shared_ptr<Posted> posted = std::make_shared<Posted>();
};

// The deliveries' worker of the test queues whose waits run on the fake clock: work deferred for
// later runs once the test has moved the clock to its instant. Each wait asked for is recorded.
class FakeClockQueue : public app::IBackendQueue {
  public:
    using Instant = std::chrono::steady_clock::time_point;

    FakeClockQueue(TestQueues& queues_, FakeClock& clock_) : queues(queues_), clock(clock_) {}
    bool submit(Job job) override { return queues.deliveries->submit(std::move(job)); }
    void defer(Continuation work) override { queues.deliveries->defer(std::move(work)); }
    void deferAfter(std::chrono::milliseconds delay, Continuation work) override {
        asked.push_back(delay);
        pending.emplace(now() + delay, std::move(work));
    }
    // The fake wall clock, read as a steady one (it never goes back in these tests).
    Instant now() const override { return instantOf(clock.now()); }

    // The backend's answers and the deliveries, run to their end; a wait ends only once the fake
    // clock has passed it.
    void settle() {
        for (int round = 0; round < 10000; ++round) {
            queues.settle();
            if (!runDue()) return;
        }
        ADD_FAILURE() << "The waits did not settle";
    }
    // Moves the fake clock on by span, each wait that comes due on the way ending at its instant.
    void passTime(std::chrono::milliseconds span) {
        const auto end = clock.now() + span;
        for (int round = 0; round < 100000; ++round) {
            settle();
            if (pending.empty() || pending.begin()->first > instantOf(end)) break;
            clock.set(std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    pending.begin()->first.time_since_epoch())));
        }
        clock.set(end);
        settle();
    }

    std::vector<std::chrono::milliseconds> asked;

  private:
    static Instant instantOf(std::chrono::system_clock::time_point when) {
        return Instant(std::chrono::duration_cast<Instant::duration>(when.time_since_epoch()));
    }
    // Runs the work due by now; false when there was none.
    bool runDue() {
        std::vector<Continuation> due;
        while (!pending.empty() && pending.begin()->first <= now()) {
            due.push_back(std::move(pending.begin()->second));
            pending.erase(pending.begin());
        }
        for (auto& work : due) work();
        return !due.empty();
    }

    TestQueues& queues;
    FakeClock& clock;
    std::multimap<Instant, Continuation> pending;
};

inline constexpr const char* kPromotions = "/sweepstakes/promotions";
inline constexpr const char* kWinners = "/sweepstakes/winners";
inline constexpr const char* kJoin = "/sweepstakes/join-sweepstake";
inline constexpr const char* kEntries = "/sweepstakes/add-entries";

inline nlohmann::json promotion(const std::string& id, const std::string& title, std::int64_t start,
                                std::int64_t end) {
    return {{"id", id}, {"title", title}, {"start_ts", start}, {"end_ts", end}};
}

inline http::Response ok(const nlohmann::json& body) {
    return {200, body.dump(), {}};
}

class EngineTest : public store_testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        store = std::shared_ptr<app::SqliteRepository>(std::shared_ptr<void>(), repo.get());
        deliveries = std::make_shared<FakeClockQueue>(queues, fakeClock);
        outbox = makeOutbox();
        outbox->open();
        backend = std::make_shared<ScriptedBackend>();
        setPromotions({promotion("s1", "1000", fakeClock.unixNow() - 3600, fakeClock.unixNow() + 3600)});
        backend->replies[kWinners] = ok(nlohmann::json::array());
        backend->replies[kJoin] = ok(nlohmann::json::object());
        backend->replies[kEntries] = ok(nlohmann::json::object());
    }

    void TearDown() override {
        queues.stop();
        if (HasFailure())
            for (const auto& entry : logs.entries())
                std::cerr << entry.function << ": " << entry.message << "\n";
        StoreTest::TearDown();
    }

    void setPromotions(std::vector<nlohmann::json> list) {
        backend->replies[kPromotions] = ok(nlohmann::json(list));
    }

    std::unique_ptr<app::SweepstakesApi> makeApi() {
        app::SweepstakesApiParams params{"http://127.0.0.1:9", "key", "anon", "product", "1.0",
                                         "example.test"};
        return std::make_unique<app::SweepstakesApi>(params, std::make_unique<ScriptedClient>(backend));
    }

    std::unique_ptr<app::SweepstakesEngine> makeSweepstakes() {
        return std::make_unique<app::SweepstakesEngine>(app::data::EntriesRate{600, 100}, makeApi(), store,
                                                        telemetry, queues.requests, outbox,
                                                        fakeClock.clock());
    }

    std::shared_ptr<app::PointsManager> makePoints() {
        return std::make_shared<app::PointsManager>(
            [](app::AchievementType type) { return app::achievementBaseValue(type).value_or(-1.0); }, store,
            telemetry, outbox, fakeClock.clock());
    }

    // An outbox over the fixture's store whose waits run on the fake clock (the fixture's own is
    // one); its sends follow at once, without a spacing between them. Not open yet.
    std::shared_ptr<app::Outbox> makeOutbox() {
        auto box = std::make_shared<app::Outbox>(store, deliveries);
        box->setSpacing(std::chrono::milliseconds(0));
        box->setWallClock(fakeClock.clock());
        box->setReport([this](const common::RequestException& failure) { telemetry->sendExternal(failure); });
        return box;
    }

    // The backend's answers and the outbox's deliveries, run to their end; a wait ends only once
    // the fake clock has passed it.
    void settle() { deliveries->settle(); }
    // Moves the fake clock on by span, each wait that comes due on the way ending at its instant.
    void passTime(std::chrono::milliseconds span) { deliveries->passTime(span); }

    // A registered user of partner p1 (rate 1.0) or p2 (rate 10.0).
    app::data::UserData makeUser(const std::string& name = "1234", const std::string& partnerId = "p1") {
        return repo->registerUser(name, partnerId);
    }

    double storedUserPoints(std::uint32_t userId) {
        double points = -1.0;
        *raw << "SELECT Points FROM Users WHERE ID = ?", Poco::Data::Keywords::bind(userId),
            Poco::Data::Keywords::into(points), Poco::Data::Keywords::now;
        return points;
    }

    // Session start times are unique to the second: moves the existing sessions out of the way.
    void ageSessions(int minutes = 10) {
        exec("UPDATE Session SET StartedAt = datetime(StartedAt, '-" + std::to_string(minutes) +
             " minutes')");
    }

    std::shared_ptr<app::SqliteRepository> store;
    std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
    std::shared_ptr<ScriptedBackend> backend;
    FakeClock fakeClock;
    TestQueues queues;
    std::shared_ptr<FakeClockQueue> deliveries;
    std::shared_ptr<app::Outbox> outbox;
};

}  // namespace engine_testing
