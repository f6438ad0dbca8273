// The popover's menu as a StatusNotifier host shows it: the host draws the menu itself from what
// the program exports (com.canonical.dbusmenu), so the items must be brought up to date when the
// host says it is about to show them. A fake watcher and host on a bus of the test's own.

#include "tests/gui/FakeStatusNotifierHost.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPopover.h"

#include <string>
#include <vector>

namespace {

using namespace popover_testing;
using gui_testing::FakeStatusNotifierHost;

// The process's session bus is a private one that starts no services (every window test runs on
// its own), so the fake host below is the only one the desktop's tray meets.
class StatusNotifierMenuTest : public PopoverWindowTest {
  protected:
    void SetUp() override {
        PopoverWindowTest::SetUp();
        if (IsSkipped()) return;
        // The desktop's own host, as the program makes it, instead of the recording one.
        tray.reset();
    }
};

std::string startupLabel(const std::vector<std::string>& labels) {
    for (const auto& label : labels)
        if (label.find("at startup") != std::string::npos) return label;
    return "<none>";
}

TEST_F(StatusNotifierMenuTest, TheStartAtLoginItemFollowsTheStateWheneverTheHostOpensTheMenu) {
    FakeStatusNotifierHost host;
    ASSERT_TRUE(gui_testing::waitFor([&] { return host.ready(); }));
    startup->enabled = true;
    auto& popover = makeScripted(1);
    std::vector<std::string> seen;
    popover.pageShown = [&](ScriptedPopover& self) {
        ASSERT_TRUE(gui_testing::waitFor([&] { return host.itemRegistered(); }));
        auto open = [&] {
            host.openMenu();
            ASSERT_TRUE(gui_testing::waitFor([&] { return host.labels().has_value(); }));
            seen.push_back(startupLabel(*host.labels()));
        };
        open();
        // The autostart file deleted by hand: the next opening says so.
        startup->enabled = false;
        open();
        // Chosen from the menu: turned on, and the menu says so at once.
        self.process(WM_COMMAND, app::ID_RUN_AT_STARTUP);
        EXPECT_TRUE(startup->enabled);
        open();
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Don\u2019t run at startup", "Run at startup",
                                              "Don\u2019t run at startup"}));
}

}  // namespace
