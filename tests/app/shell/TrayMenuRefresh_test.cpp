// When the menu reads the start-at-login state: once each time the menu is shown (its record
// with it), not at every show, hide, tip, pause or notification change of the popover.

#include "tests/app/shell/PopoverFixture.h"

#include <gtk/gtk.h>

namespace {

using namespace popover_testing;

class CountingStartup : public FakeStartup {
  public:
    bool isEnabled() override {
        ++reads;
        return FakeStartup::isEnabled();
    }
    int reads = 0;
};

class TrayMenuRefreshTest : public PopoverTest {
  protected:
    void SetUp() override {
        PopoverTest::SetUp();
        startup = counting;
    }
    std::shared_ptr<CountingStartup> counting = std::make_shared<CountingStartup>();
};

TEST_F(TrayMenuRefreshTest, TheStartAtLoginStateIsReadOncePerOpeningOfTheMenu) {
    initializeNode(true);
    auto& popover = make(0);
    counting->reads = 0;
    // What the popover goes through between two openings of its menu.
    popover.process(platform::ui::WM_COMMAND, app::ID_NODE_UNAVAILABLE);
    popover.process(platform::ui::WM_COMMAND, app::ID_NODE_AVAILABLE);
    popover.process(platform::ui::WM_COMMAND, app::ID_SHOW_NOTIFICATION);
    popover.process(platform::ui::WM_COMMAND, app::ID_PAUSE);
    popover.process(platform::ui::WM_COMMAND, app::ID_PAUSE);
    popover.process(platform::ui::WM_ACTIVATE, platform::ui::WA_ACTIVE);
    popover.process(platform::ui::WM_ACTIVATE, platform::ui::WA_INACTIVE);
    EXPECT_EQ(counting->reads, 0);
    EXPECT_EQ(popover.trayMenu().item(app::ID_SHOW_NOTIFICATION)->text, "Don't show notification");

    popover.trayMenu().show(popover.windowId(), false);
    EXPECT_EQ(counting->reads, 1);
    EXPECT_EQ(popover.trayMenu().item(app::ID_RUN_AT_STARTUP)->text, "Run at startup");
    gtk_menu_popdown(GTK_MENU(popover.trayMenu().widget()));

    // Turned on elsewhere (the session's own settings): the desktop opening the tray icon's menu
    // shows what the next login will do.
    counting->enabled = true;
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    click->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
    click->button.button = GDK_BUTTON_SECONDARY;
    click->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(click,
                         gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_menu_popup_at_pointer(GTK_MENU(popover.trayMenu().widget()), click);
    gdk_event_free(click);
    ASSERT_TRUE(gtk_widget_get_mapped(popover.trayMenu().widget()));
    EXPECT_EQ(counting->reads, 2);
    EXPECT_EQ(popover.trayMenu().item(app::ID_RUN_AT_STARTUP)->text, "Don\u2019t run at startup");
    gtk_menu_popdown(GTK_MENU(popover.trayMenu().widget()));
}

}  // namespace
