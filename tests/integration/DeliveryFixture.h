#pragma once
// The store fixture with the stand-in backend: the product telemetry sent to it, and an outbox over
// the store whose waits run on a fake clock (not open yet).

#include "app/core/AppTelemetry.h"
#include "app/core/Outbox.h"
#include "tests/app/core/EngineFixture.h"
#include "tests/integration/TelemetryBackend.h"
#include "tests/support/BackendProcess.h"

#include <memory>
#include <string>

namespace testing_support {

class DeliveryTest : public store_testing::StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        store = std::shared_ptr<app::SqliteRepository>(std::shared_ptr<void>(), repo.get());
        const std::string url = backend.baseUrl() + "/telemetry";
        telemetry = std::make_shared<app::AppTelemetry>(telemetryParams(url, ""), backend.client(url),
                                                        trustingDispatchers(backend));
        outbox = std::make_shared<app::Outbox>(store, deliveries);
        outbox->setWallClock(clock.clock());
        outbox->setReport([this](const common::RequestException& failure) {
            telemetry->sendExternal(failure.getMessage(), failure.getUrl(), failure.getRequestBody(),
                                    failure.getResponseBody(), failure.getStatusCode());
        });
    }

    void TearDown() override {
        queues.stop();
        outbox.reset();
        telemetry.reset();
        StoreTest::TearDown();
    }

    // The backend's answers and the outbox's deliveries, run to their end; a wait ends only once
    // the fake clock has passed it.
    void settle() { deliveries->settle(); }

    BackendProcess backend;
    std::shared_ptr<app::SqliteRepository> store;
    engine_testing::TestQueues queues;
    engine_testing::FakeClock clock;
    std::shared_ptr<engine_testing::FakeClockQueue> deliveries =
        std::make_shared<engine_testing::FakeClockQueue>(queues, clock);
    std::shared_ptr<app::AppTelemetry> telemetry;
    std::shared_ptr<app::Outbox> outbox;
};

}  // namespace testing_support
