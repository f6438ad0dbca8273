#include "platform/tray/AppIndicatorHost.h"
#include "platform/ui/Menu.h"
#include "tests/gui/GuiTest.h"

using namespace platform::tray;

namespace {

using TrayHostGuiTest = gui_testing::GuiTest;

// The test session has no tray watcher and no notification server: the host must cope.
TEST_F(TrayHostGuiTest, IconLifecycleWithoutATrayOrNotificationServer) {
    AppIndicatorHost host("orbelin-test");
    platform::ui::Menu menu;
    menu.addItem(40001, "Open");
    host.setMenu(menu.widget());

    NotifyIconData data;
    data.window = 3;
    data.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.callbackMessage = 2025;
    data.icon = "dialog-information";
    data.tip = "Orbelin - running";
    EXPECT_TRUE(host.notify(NotifyAction::add, data));
    EXPECT_TRUE(host.hasIcon(3, 0));
    EXPECT_FALSE(host.notify(NotifyAction::add, data));  // one icon per window and id

    data.tip = "Orbelin - paused";
    EXPECT_TRUE(host.notify(NotifyAction::modify, data));

    NotifyIconData balloon;
    balloon.window = 3;
    balloon.flags = NIF_INFO;
    balloon.infoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME;
    balloon.info = "You won!";
    host.notify(NotifyAction::modify, balloon);  // no server: refused, never thrown
    EXPECT_TRUE(host.hasIcon(3, 0));

    EXPECT_TRUE(host.notify(NotifyAction::remove, data));
    EXPECT_FALSE(host.hasIcon(3, 0));
    EXPECT_FALSE(host.notify(NotifyAction::modify, data));
    EXPECT_FALSE(host.notify(NotifyAction::remove, data));
}

}  // namespace
