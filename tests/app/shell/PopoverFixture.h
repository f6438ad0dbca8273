/*
 * Builds the popover controller over the engine fixture's parts, lets tests drive it by handler
 * name and by window message, and reads back what it did. RecordingPopover reaches handlers
 * through getIdOfName and invokeHandler. RecordingTracker writes hits into a vector shared with
 * the fixture, so analytics is read without a network. PopoverTest prepares the sandbox, the users
 * manager and the bonus engine in SetUp and builds the offers engine lazily. It constructs a
 * controller only when a test calls make, so store, offers and node can be arranged first.
 */
#pragma once
// The popover over real parts: the engine fixture's migrated store and scripted sweepstakes
// service, the users manager over that store, settings and registry in the sandbox, the SDK
// stand-in as the node, a recording tray host and a recording analytics tracker. The controller
// records its page calls and the addresses it would open instead of opening them.

#include "platform/env/Environment.h"
#include "analytics/AnalyticsTracker.h"
#include "app/core/BonusEngine.h"
#include "app/core/ConfigurationProvider.h"
#include "app/core/OffersEngine.h"
#include "app/core/Settings.h"
#include "app/core/UsersManager.h"
#include "app/shell/PopoverViewController.h"
#include "common/ActivityReporter.h"
#include "common/AppAnalyticsTracker.h"
#include "common/IStartupHandler.h"
#include "common/TolvaneNode.h"
#include "platform/registry/Registry.h"
#include "platform/tolvane/TolvaneTest.h"
#include "platform/tray/RecordingTrayHost.h"
#include "tests/app/core/EngineFixture.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace popover_testing {

// One call from the controller to the page: the function name and its arguments as passed.
struct PageCall {
    std::string function;
    std::vector<webview::Variant> arguments;
};

// The controller with its page calls and opened addresses recorded.
class RecordingPopover : public app::PopoverViewController {
  public:
    using PopoverViewController::PopoverViewController;

    webview::Variant invoke(const std::wstring& name, std::vector<webview::Variant> pageOrder = {}) {
        // Arguments are stored in reverse of pageOrder, so callers list them in the page's order.
        // An unknown name adds a failure and returns a default Variant without invoking anything.
        webview::Arguments args(pageOrder.rbegin(), pageOrder.rend());
        webview::Variant result;
        const auto id = getIdOfName(name);
        if (!id)
            ADD_FAILURE() << "no handler named " << utils::toUtf8(name);
        else
            invokeHandler(*id, args, result);
        return result;
    }
    void process(unsigned message, platform::ui::WPARAM wParam = 0, platform::ui::LPARAM lParam = 0) {
        // Delivers the message to the controller's own window id, with both parameters defaulting
        // to 0.
        ProcessWindowMessage(platform::ui::Message{windowId(), message, wParam, lParam, nullptr});
    }
    std::vector<std::string> functions() const {
        std::vector<std::string> names;
        for (const auto& call : pageCalls) names.push_back(call.function);
        return names;
    }

    std::vector<PageCall> pageCalls;
    std::vector<std::string> opened;

  protected:
    void callPage(const std::string& function, std::vector<webview::Variant> arguments) override {
        // Records the call before forwarding it, so the base behaviour still runs.
        pageCalls.push_back({function, arguments});
        PopoverViewController::callPage(function, std::move(arguments));
    }
    // The base is not called, so no address is opened.
    void openUrl(const std::string& url) override { opened.push_back(url); }
};

// Screens and events as "screen:<name>" and "event:<category>/<action>/<label>".
class RecordingTracker : public analytics::AnalyticsTracker {
  public:
    explicit RecordingTracker(std::shared_ptr<std::vector<std::string>> hits)
        : AnalyticsTracker("http://127.0.0.1:9/collect", {}), hits_(std::move(hits)) {}
    // The base track is not called, so nothing is sent. Each hit is shaped by its "t" parameter:
    // screen views use "cd", everything else uses "ec", "ea" and "el".
    void track(std::shared_ptr<analytics::Event> event) override {
        auto parameters = event->getParameters();
        if (parameters["t"] == "screenview")
            hits_->push_back("screen:" + parameters["cd"]);
        else
            hits_->push_back("event:" + parameters["ec"] + "/" + parameters["ea"] + "/" + parameters["el"]);
    }

  private:
    std::shared_ptr<std::vector<std::string>> hits_;
};

class FakeStartup : public common::IStartupHandler {
  public:
    bool isEnabled() override { return enabled; }
    // setEnabled always reports success, and toggle flips the flag through it.
    bool setEnabled(bool value) override { return (enabled = value), true; }
    bool toggle() override { return setEnabled(!enabled); }
    bool enabled = false;
};

class ListedOffers : public app::IOffersProvider {
  public:
    void fetch() override {}
    const std::optional<std::vector<app::Offer>>& getOffers() const override { return offers; }
    // Starts as an empty list rather than nullopt, so getOffers returns a list. Tests append
    // offers before the first offersEngineFor.
    std::optional<std::vector<app::Offer>> offers = std::vector<app::Offer>{};
};

// Every text field derives from id: "7" gives "Company 7", "Offer 7" and an address ending in
// "/7".
inline app::Offer makeOffer(const std::string& id, double points, const std::string& key) {
    app::Offer offer;
    offer.offer_id = id;
    offer.company_name = "Company " + id;
    offer.offer_name = "Offer " + id;
    offer.offer_url = "https://offers.example.test/" + id;
    offer.conversion_points = points;
    offer.win_registry_key = key;
    return offer;
}

class PopoverTest : public engine_testing::EngineTest {
  protected:
    static void SetUpTestSuite() {
        // Skips the whole suite when GTK cannot initialise; SetUp checks the display again for
        // each test.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    }

    void SetUp() override {
        EngineTest::SetUp();
        if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
        // The runtime directory and the registry are moved into the sandbox before any part that
        // might read them is built.
        platform::env::set({{"XDG_RUNTIME_DIR", (sandbox / "run").c_str()}});
        platform::registry::setStoreDirectoryForTesting(sandbox / "registry");
        TolvaneTestReset();
        // Reset first, then given the store, so the manager starts from this test's database.
        app::UsersManager::instance().resetForTesting();
        app::UsersManager::instance().setRepository(store);

        settings = std::make_shared<app::Settings>((sandbox / "config.dat").wstring());
        provider = std::make_shared<app::ConfigurationProvider>();
        // Both lambdas are evaluated at call time, so the engine sees later sign-ins and new rows
        // without being rebuilt.
        app::BonusEngine::Users users{[] { return app::UsersManager::instance().getCurrentUser(); },
                                      [this] { return repo->getUsersCount(); }};
        bonus = std::make_shared<app::BonusEngine>(store, makeSweepstakes(), makePoints(), nullptr, users,
                                                   fakeClock.clock());
        settle();
        analytics = std::make_shared<common::AppAnalyticsTracker>(std::make_unique<RecordingTracker>(hits),
                                                                  "Orbelin", "0.17.0");
        node = std::make_shared<common::TolvaneNode>();
    }

    void TearDown() override {
        // The popover is released first, then the parts it was built from. The users manager is
        // reset before the base tear-down.
        popover.reset();
        activity.reset();
        offersEngine.reset();
        bonus.reset();
        node.reset();
        TolvaneTestReset();
        app::UsersManager::instance().resetForTesting();
        EngineTest::TearDown();
    }

    // The node as the SDK leaves it after an initialisation: available, started as asked.
    void initializeNode(bool startRequested = true) {
        node->initialize("sdk-key", startRequested, {});
        // Expects the wait to return 1 before the test goes on; a failure ends the helper.
        ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    }

    // Built at the first use: the engine takes the offers listed by then.
    app::OffersEngine* offersEngineFor() {
        if (!offersEngine)
            offersEngine = std::make_unique<app::OffersEngine>(repo.get(), offers, nullptr,
                                                               app::OfferRewards::of(bonus));
        return offersEngine.get();
    }

    template <class Popover = RecordingPopover>
    std::unique_ptr<Popover> makePopover(int autorun) {
        return std::make_unique<Popover>(provider, settings, store, bonus, node, startup, analytics, nullptr,
                                         activity, offersEngineFor(), autorun, tray);
    }

    RecordingPopover& make(int autorun = 0) {
        // The old controller is destroyed before the new one is constructed, so two never exist at
        // once.
        popover.reset();
        popover = makePopover(autorun);
        return *popover;
    }

    bool signIn(const std::string& name, const std::string& partnerId = "p1") {
        return app::UsersManager::instance().switchUser(name, partnerId);
    }

    static nlohmann::json parse(const webview::Variant& result) {
        const auto text = result.asUtf8();
        // An empty or missing text gives a null json instead of a parse exception.
        return text && !text->empty() ? nlohmann::json::parse(*text) : nlohmann::json();
    }

    std::shared_ptr<app::Settings> settings;
    std::shared_ptr<app::ConfigurationProvider> provider;
    std::shared_ptr<app::BonusEngine> bonus;
    std::shared_ptr<ListedOffers> offers = std::make_shared<ListedOffers>();
    std::unique_ptr<app::OffersEngine> offersEngine;
    std::shared_ptr<std::vector<std::string>> hits = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<common::AppAnalyticsTracker> analytics;
    std::shared_ptr<FakeStartup> startup = std::make_shared<FakeStartup>();
    std::shared_ptr<platform::tray::RecordingTrayHost> tray =
        std::make_shared<platform::tray::RecordingTrayHost>();
    std::shared_ptr<common::TolvaneNode> node;
    std::shared_ptr<common::ActivityReporter> activity;
    std::unique_ptr<RecordingPopover> popover;
};

}  // namespace popover_testing
