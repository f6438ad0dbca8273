// The popover window with its real page under the test display: the tray icon it creates, the
// focus loss that hides it, a "Setup" window that keeps it, and Quit.

#include "common/TrayIcon.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "tests/app/shell/PopoverFixture.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPopover.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>

namespace {

using namespace popover_testing;
using namespace platform::ui;
using platform::tray::NotifyAction;

// Each case builds a fresh node and a popover started hidden, quits at once, then reads the fake
// tray's recorded calls. The first must be an add carrying the tip for the node's state, the
// popover's callback message and an icon path that exists as a regular file. Resetting the view
// must leave a remove as the last call.
TEST_F(PopoverWindowTest, TrayIconTipFollowsTheNodeFromCreation) {
    // In each case, initialize says whether initializeNode runs, and stopped is both passed to the
    // setting and inverted into initializeNode's argument. For example, "available and paused"
    // calls initializeNode(false) and setStopped(true) and expects the paused tip; "unavailable"
    // skips initialization and expects the idle tip.
    const struct {
        const char* label;
        bool initialize;
        bool stopped;
        const char* tip;
    } cases[] = {{"unavailable", false, true, "Orbelin is idle"},
                 {"available and paused", true, true, "Orbelin is paused"},
                 {"available and running", true, false, "Orbelin is enabled"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The reset comes before the new node is made, so no state from the previous case reaches
        // this case's tip.
        TolvaneTestReset();
        node = std::make_shared<common::TolvaneNode>();
        if (c.initialize) initializeNode(!c.stopped);
        settings->setStopped(c.stopped);
        // Cleared so that front() is this popover's add and not a call left over from an earlier
        // case.
        tray->calls.clear();
        auto& popover = makeScripted(1);
        // This is posted before run, so the quit is queued and runs once the loop starts, after
        // creation has already made the add call.
        MessageQueue::main().postFunction([&] { quit(popover); });
        EXPECT_EQ(popover.run(), 0u);
        ASSERT_FALSE(tray->calls.empty());
        const auto& added = tray->calls.front();
        EXPECT_EQ(added.action, NotifyAction::add);
        EXPECT_EQ(added.data.tip, c.tip);
        EXPECT_EQ(added.data.callbackMessage, app::kTrayCallbackMessage);
        EXPECT_TRUE(std::filesystem::is_regular_file(added.data.icon)) << added.data.icon;
        EXPECT_FALSE(popover.isVisible());  // started with --autorun
        EXPECT_EQ(popover.trayMenu().item(app::ID_OPEN)->text, "Open Orbelin");
        // Destroying the view is what removes the icon, so the check on back() must follow this
        // reset.
        view.reset();
        EXPECT_EQ(tray->calls.back().action, NotifyAction::remove);
    }
}

TEST_F(PopoverWindowTest, NodeEventsRefreshTheTipOnTheMainThread) {
    initializeNode(true);
    auto& popover = makeScripted(1);
    // The step counter keeps the order: the service event is fired only after the dashboard
    // command (0 to 1), and the check runs only on the unavailable command that follows (1 to 2).
    int step = 0;
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        if (msg.message != WM_COMMAND) return;
        if (step == 0 && msg.wParam == app::ID_SHOW_DASHBOARD) {
            step = 1;
            // The service goes away on an SDK thread; the message brings it here.
            TolvaneTestFireServiceEvent(0);
        } else if (step == 1 && msg.wParam == app::ID_NODE_UNAVAILABLE) {
            step = 2;
            // The tip and the pause item are read while the unavailable command is being handled
            // on the loop's thread, so they show the state after the event crossed from the SDK
            // thread.
            EXPECT_EQ(utils::toUtf8(self.trayIcon()->tip()), "Orbelin is idle");
            EXPECT_FALSE(self.trayMenu().item(app::ID_PAUSE)->enabled);
            quit(self);
        }
    };
    // The dashboard command is posted from a queued function, so it is sent only once the loop is
    // running.
    MessageQueue::main().postFunction(
        [&] { MessageQueue::main().post(popover.windowId(), WM_COMMAND, app::ID_SHOW_DASHBOARD); });
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(step, 2);
}

TEST_F(PopoverWindowTest, NodeCallbacksPostNothingWithoutAWindowAndNothingAfterDestruction) {
    initializeNode(true);
    auto& popover = makeScripted(1);
    // Before the window exists there is nothing to post to.
    TolvaneTestFireServiceEvent(0);
    // These events fire while no window exists, and the final list holds exactly the two commands
    // fired from pageShown, so these early ones must produce none.
    TolvaneTestFireServiceEvent(1);
    // The test goes on only when the wait returns 1, meaning the SDK side settled within 2000 ms.
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    std::vector<platform::ui::WPARAM> nodeCommands;
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        if (msg.message != WM_COMMAND) return;
        // Other commands, such as the dashboard one, are skipped, so only node commands are
        // recorded.
        if (msg.wParam != app::ID_NODE_UNAVAILABLE && msg.wParam != app::ID_NODE_AVAILABLE) return;
        nodeCommands.push_back(msg.wParam);
        // Event 1 is fired last, so its available command ends the loop; the expected order is
        // unavailable then available.
        if (msg.wParam == app::ID_NODE_AVAILABLE) quit(self);
    };
    // With the window: each event of an SDK thread reaches it once, as its command.
    popover.pageShown = [](ScriptedPopover&) {
        TolvaneTestFireServiceEvent(0);
        TolvaneTestFireServiceEvent(1);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(nodeCommands,
              (std::vector<platform::ui::WPARAM>{app::ID_NODE_UNAVAILABLE, app::ID_NODE_AVAILABLE}));
    // Destroyed: the node's callbacks are detached, so its events reach nothing.
    view.reset();
    TolvaneTestFireServiceEvent(0);
    TolvaneTestFireServiceEvent(1);
    ASSERT_EQ(TolvaneTestWaitIdle(2000), 1);
    // Draining runs anything the late events might have posted; the size staying at 2 shows that
    // nothing arrived after destruction.
    MessageQueue::main().drain();
    EXPECT_EQ(nodeCommands.size(), 2u);
}

TEST_F(PopoverWindowTest, TrayCallbackOfAnotherIconIsIgnoredAndALeftClickShowsTheDashboard) {
    auto& popover = makeScripted(1);
    bool dashboard = false;
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        // A wParam of 1 is treated as another icon's callback: the popover must still be hidden,
        // and the same click is then reposted with wParam 0, which must lead to the dashboard
        // command.
        if (msg.message == app::kTrayCallbackMessage && msg.wParam == 1) {
            EXPECT_FALSE(self.isVisible());
            MessageQueue::main().post(self.windowId(), app::kTrayCallbackMessage, 0, 0x0201);
        } else if (msg.message == WM_COMMAND && msg.wParam == app::ID_SHOW_DASHBOARD) {
            dashboard = true;
            EXPECT_TRUE(self.isVisible());
            quit(self);
        }
    };
    MessageQueue::main().postFunction(
        [&] { MessageQueue::main().post(popover.windowId(), app::kTrayCallbackMessage, 1, 0x0201); });
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_TRUE(dashboard);
    // Showing the dashboard from a click raises no balloon.
    EXPECT_TRUE(balloons().empty());
}

// hides is whether the popover must end up hidden after losing the focus; bgNotif sets the balloon
// setting; otherTitle titles the window that takes the focus.
struct FocusLossCase {
    const char* label;
    const char* otherTitle;
    bool bgNotif;
    bool hides;
};

// One case a test, each with its own watchdog: a page load per case, which a loaded machine
// makes slow, so the cases do not share one time limit.
class FocusLossTest : public PopoverWindowTest, public ::testing::WithParamInterface<FocusLossCase> {};

TEST_P(FocusLossTest, FocusLossHidesAndShowsTheBalloonOnlyWhenAsked) {
    const FocusLossCase& c = GetParam();
    settings->setBgNotif(c.bgNotif);
    auto& popover = makeScripted(0);
    Window other;
    gtk_window_set_title(other.gtkWindow(), c.otherTitle);
    bool movedAway = false;
    bool sawInactive = false;
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        if (msg.message != WM_ACTIVATE) return;
        // The first activation hands the focus to the other window; movedAway keeps this from
        // repeating on later activations.
        if (msg.wParam != WA_INACTIVE && !movedAway) {
            movedAway = true;
            other.setBounds(20, 20, 120, 80);
            other.present();
        } else if (msg.wParam == WA_INACTIVE && movedAway && !sawInactive) {
            sawInactive = true;
            // The hide is handled after the deactivation, so visibility is checked only once no
            // focus loss is pending.
            ASSERT_TRUE(gui_testing::waitFor([&] { return !self.focusLossPending(); }));
            EXPECT_EQ(self.isVisible(), !c.hides);
            EXPECT_EQ(self.windowShown(), !c.hides);
            quit(self);
        }
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_TRUE(sawInactive);
    // A balloon is expected only when the popover hides and notifications are on.
    // PlainWindowNotificationOff hides but expects an empty list, and SetupWindowInFront keeps the
    // popover shown, so it expects no balloon.
    const std::vector<std::string> expected =
        c.hides && c.bgNotif
            ? std::vector<std::string>{"Orbelin is still running in the background, and has been minimized to the "
                                       "system tray."}
            : std::vector<std::string>{};
    EXPECT_EQ(balloons(), expected);
}

// The cases show the title rule: "Setup - Other" keeps the popover shown, while the lowercase
// "setup wizard" still hides it.
INSTANTIATE_TEST_SUITE_P(Cases, FocusLossTest,
                         ::testing::Values(FocusLossCase{"PlainWindowNotificationOn", "Notes", true, true},
                                           FocusLossCase{"PlainWindowNotificationOff", "Notes", false, true},
                                           FocusLossCase{"LowerCaseSetup", "setup wizard", true, true},
                                           FocusLossCase{"SetupWindowInFront", "Setup - Other", true, false}),
                         [](const ::testing::TestParamInfo<FocusLossCase>& param) {
                             // The label becomes the test's name, so each case runs as its own
                             // test.
                             return param.param.label;
                         });

TEST_F(PopoverWindowTest, QuitWhileShownEndsTheLoopWithoutABalloon) {
    settings->setBgNotif(true);
    auto& popover = makeScripted(0);
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        // Quitting on the first activation ends the loop without a hide, so no balloon may appear
        // even with notifications on.
        if (msg.message == WM_ACTIVATE && msg.wParam != WA_INACTIVE) quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_TRUE(balloons().empty());
}

TEST_F(PopoverWindowTest, TheMenuOfThePageButtonKeepsThePopoverShown) {
    auto& popover = makeScripted(0);
    bool opened = false;
    bool hidden = false;
    // Counts the times the popover gains the focus. Traced: the first activation opens the menu
    // (1); the menu takes the focus and the popdown is queued; the focus comes back (2) and Quit
    // is posted.
    int activations = 0;
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        if (msg.message != WM_ACTIVATE) return;
        if (msg.wParam != WA_INACTIVE) ++activations;
        if (msg.wParam != WA_INACTIVE && !opened) {
            opened = true;
            self.invoke(L"showMenu");
            EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Minimize to System Tray");
        } else if (msg.wParam == WA_INACTIVE && !self.isVisible()) {
            hidden = true;
        } else if (msg.wParam == WA_INACTIVE && opened && activations == 1) {
            // The menu has the focus now: closed, it gives it back.
            MessageQueue::main().postFunction(
                [&self] { gtk_menu_popdown(GTK_MENU(self.trayMenu().widget())); });
        } else if (msg.wParam != WA_INACTIVE && activations == 2) {
            MessageQueue::main().post(self.windowId(), WM_COMMAND, app::ID_QUIT);
        }
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(hidden);
    EXPECT_EQ(activations, 2);  // the focus comes back when the menu closes
    // Over the whole run exactly one hit is recorded, the menu's screen.
    EXPECT_EQ(*hits, std::vector<std::string>{"screen:Menu"}) << hits->size();
}

TEST_F(PopoverWindowTest, ThePagesCallsReachTheHandlersThroughTheBridge) {
    auto& popover = makeScripted(1);
    std::string answer;
    popover.pageShown = [&](ScriptedPopover& self) {
        // The expected answer shows that ' 1234 ' logs in and becomes user name "1234", while an
        // empty ID gives the error "Enter the ID" and leaves the user logged in.
        self.evaluate(
            "JSON.stringify([external.isLoggedIn(), JSON.parse(external.logIn(' 1234 ', 'p1')), "
            "external.isLoggedIn(), JSON.parse(external.logIn('', 'p1')), external.getMiningStatus(), "
            "Object.keys(JSON.parse(external.fetchTicketsSummary())).join()])",
            answer);
    };
    popover.pageCalls.clear();
    // The poll below gives up after ten seconds, so a page that never answers still ends the loop.
    testing_support::Deadline answered(std::chrono::seconds(10));
    // The function is heap-allocated because the GLib source outlives this scope; the destroy
    // notify passed to g_timeout_add_full deletes it once the source is removed.
    auto* quitWhenAnswered = new std::function<bool()>([&] {
        if (answer.empty() && !answered.passed()) return true;
        quit(popover);
        return false;
    });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer f) -> gboolean {
            // Returning false from the function removes the source after it has quit the loop.
            return (*static_cast<std::function<bool()>*>(f))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        quitWhenAnswered, [](gpointer f) { delete static_cast<std::function<bool()>*>(f); });
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(answer,
              "[false,{\"success\":true},true,{\"error\":\"Enter the ID\",\"success\":false},false,"
              "\"count,thisWeek,today,total,updateSec,yesterday\"]");
    EXPECT_EQ(app::UsersManager::instance().getCurrentUser()->UserName, "1234");
}

// The page's own "USAGE" button opens the charts with the five periods to choose from, as the
// menu's chart items do.
TEST_F(PopoverWindowTest, ChartsOpenedByThePagesUsageButtonListTheFivePeriods) {
    initializeNode(true);
    auto& popover = makeScripted(1);
    const std::string expected = "usage:Hour=1,Day=2,Week=3,Month=4,Year=5";
    std::string shown;
    // A deque keeps earlier strings in place when new ones are added, and each evaluate may write
    // its answer later, so a reallocating vector could leave it writing into moved memory.
    std::deque<std::string> answers;  // each outlives its script's answer
    popover.pageShown = [&](ScriptedPopover& self) {
        std::string& clicked = answers.emplace_back();
        self.evaluate("document.getElementById('usage-button').click(); 'clicked'", clicked);
        ASSERT_TRUE(gui_testing::waitFor([&] { return !clicked.empty(); }));
        // The program's calls into the page come after the click: read until they are there.
        gui_testing::waitFor(
            [&] {
                // Each retry evaluates afresh into a new string and waits for that answer before
                // comparing; the outer wait gives up after 5000 ms.
                std::string& answer = answers.emplace_back();
                self.evaluate(
                    "document.body.className + ':' + Array.prototype.map.call("
                    "document.getElementById('chartScale').options,"
                    " function (o) { return o.text + '=' + o.value; }).join()",
                    answer);
                gui_testing::waitFor([&] { return !answer.empty(); });
                shown = answer;
                return shown == expected;
            },
            5000);
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    // If the page never listed the five periods, shown holds the last answer read, which this
    // message then shows.
    EXPECT_EQ(shown, expected);
}

TEST_F(PopoverWindowTest, TogglePausingTwiceBringsTheTipBackAndTheTrayMessagesWork) {
    initializeNode(true);
    auto& popover = makeScripted(1);
    std::vector<std::string> tips;
    bool menuOpened = false;
    std::size_t modifies = 0;
    popover.pageShown = [&](ScriptedPopover& self) {
        // One tip is read before and one after each toggle, so two toggles must return to the
        // enabled tip.
        tips.push_back(utils::toUtf8(self.trayIcon()->tip()));
        self.invoke(L"togglePausing");
        tips.push_back(utils::toUtf8(self.trayIcon()->tip()));
        self.invoke(L"togglePausing");
        tips.push_back(utils::toUtf8(self.trayIcon()->tip()));
        // A right click opens the menu for a hidden popover; a balloon's end re-applies the icon.
        self.process(app::kTrayCallbackMessage, 0, 0x0204);
        // The first item's label for a hidden popover shows that the menu was built for this
        // click.
        menuOpened = self.trayMenu().item(app::ID_OPEN)->text == "Open Orbelin";
        gtk_menu_popdown(GTK_MENU(self.trayMenu().widget()));
        // Taking the count first limits the tally to calls made by the two messages that follow,
        // and each must cause one modify.
        const auto before = tray->calls.size();
        self.process(app::kTrayCallbackMessage, 0, 1028);
        self.process(app::kTrayCallbackMessage, 0, 1029);
        for (auto i = before; i < tray->calls.size(); ++i)
            if (tray->calls[i].action == NotifyAction::modify) ++modifies;
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(tips,
              (std::vector<std::string>{"Orbelin is enabled", "Orbelin is paused", "Orbelin is enabled"}));
    EXPECT_TRUE(menuOpened);
    EXPECT_EQ(modifies, 2u);
    // The tray menu's screen is recorded once, for the single right click.
    EXPECT_EQ(std::count(hits->begin(), hits->end(), "screen:Tray Menu"), 1);
}

TEST_F(PopoverWindowTest, WithTheDesktopsTrayHostTheMenuIsTheIconsMenu) {
    // With the fixture's fake tray gone, the popover makes its own host.
    tray.reset();  // the popover makes its own host
    auto& popover = makeScripted(1);
    std::vector<std::pair<bool, std::string>> seen;
    popover.pageShown = [&](ScriptedPopover& self) {
        // The desktop reports no clicks: its menu's first item hides and opens the popover. The test
        // display has no tray and no window manager: started at login the popover is shown there,
        // since nothing would bring it back, and its item withdraws it.
        EXPECT_TRUE(self.isVisible());
        EXPECT_TRUE(self.trayMenu().activate(app::ID_OPEN));
    };
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        if (msg.message != WM_COMMAND || msg.wParam != app::ID_OPEN) return;
        // Traced: the first activation hides the popover and relabels the item to open it ({false,
        // "Open Orbelin"}); activating again shows it, and the item reads "Hide Window" ({true,
        // "Hide Window"}).
        seen.emplace_back(self.isVisible(), self.trayMenu().item(app::ID_OPEN)->text);
        if (seen.size() == 1)
            EXPECT_TRUE(self.trayMenu().activate(app::ID_OPEN));
        else
            quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(seen,
              (std::vector<std::pair<bool, std::string>>{{false, "Open Orbelin"}, {true, "Hide Window"}}));
}

TEST_F(PopoverWindowTest, MinimizeFromTheMenuShowsOneBalloon) {
    settings->setBgNotif(true);
    auto& popover = makeScripted(0);
    int inactive = 0;
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        if (msg.message == WM_ACTIVATE && msg.wParam != WA_INACTIVE && inactive == 0) {
            // The command is posted only while no deactivation has been seen, so the menu's hide
            // is asked for once.
            MessageQueue::main().post(self.windowId(), WM_COMMAND, app::ID_OPEN);
        } else if (msg.message == WM_ACTIVATE && msg.wParam == WA_INACTIVE && ++inactive == 1) {
            EXPECT_FALSE(self.windowShown());
            quit(self);
        }
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(inactive, 1);
    // Hiding from the menu shows exactly one balloon; the focus loss that follows adds none.
    EXPECT_EQ(balloons().size(), 1u);
}

}  // namespace
