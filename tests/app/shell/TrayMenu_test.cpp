// The tray menu's texts, states and commands, read back from the real GTK menu.

#include "app/shell/TrayMenu.h"

#include "platform/ui/MessageQueue.h"
#include "tests/app/shell/PopoverFixture.h"
#include "utils/System.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using namespace popover_testing;
using app::TrayMenu;

// Fixture that builds a real TrayMenu from the provider, settings, node and startup handler kept
// by PopoverTest. The helpers read single items back from that menu.
class TrayMenuTest : public PopoverTest {
  protected:
    // Each call replaces the earlier menu and takes the fixture's current node and startup
    // pointers. A test that swaps the node or resets startup must build again afterwards, or the
    // menu keeps the old objects.
    TrayMenu& build() {
        menu = std::make_unique<TrayMenu>(provider, settings, node, startup);
        return *menu;
    }
    std::string text(unsigned id) {
        return menu->item(id).value_or(TrayMenu::ItemState{"<none>", false}).text;
    }
    bool enabled(unsigned id) {
        return menu->item(id).value_or(TrayMenu::ItemState{"<none>", false}).enabled;
    }

    // The menu is destroyed before PopoverTest::TearDown runs, so it never outlives the fixture
    // objects it was built from.
    void TearDown() override {
        menu.reset();
        PopoverTest::TearDown();
    }
    std::unique_ptr<TrayMenu> menu;
};

// The pop-up's own label is read through resourceUsage(), not item().
TEST_F(TrayMenuTest, TextsOfTheBuiltMenu) {
    build();
    EXPECT_EQ(text(app::ID_OPEN), "Minimize to System Tray");
    EXPECT_EQ(text(app::ID_ABOUT), "About Orbelin (0.17.0)");
    EXPECT_EQ(text(app::ID_CPU_USAGE), "CPU usage");
    EXPECT_EQ(text(app::ID_MEMORY_USAGE), "Memory usage");
    EXPECT_EQ(text(app::ID_BANDWIDTH_USAGE), "Bandwidth usage");
    EXPECT_EQ(text(app::ID_LICENSE), "License agreement");
    EXPECT_EQ(text(app::ID_PRIVACY), "Privacy policy");
    EXPECT_EQ(text(app::ID_BUG_REPORT), "Bug report");
    EXPECT_EQ(text(app::ID_CONTACT_US), "Contact us");
    EXPECT_EQ(text(app::ID_FAQ), "FAQ");
    EXPECT_EQ(text(app::ID_PAUSE), "Pause Orbelin");
    EXPECT_EQ(text(app::ID_RUN_AT_STARTUP), "Run at startup");
    EXPECT_EQ(text(app::ID_QUIT), "Quit Orbelin");
    EXPECT_EQ(menu->resourceUsage()->text, "Resource usage");
}

// The items of a GTK menu in order: "-" for a separator, a pop-up as "label > item | item".
std::vector<std::string> layout(GtkWidget* menu) {
    std::vector<std::string> items;
    // gtk_container_get_children hands back a new list that the caller frees at the end; the
    // widgets in it are not owned here.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
        GtkWidget* item = GTK_WIDGET(child->data);
        // A separator has no label, so it is recorded as "-" and nothing more is read from it.
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            items.push_back("-");
            continue;
        }
        // The label may be NULL, and building a std::string from NULL is undefined, hence "<no
        // label>".
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        std::string text = label ? label : "<no label>";
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
            // The recursion flattens any nesting. For example, a pop-up "Help" holding A and B
            // becomes "Help > A | B": the first inner item follows " > " and each later one
            // follows " | ".
            const auto inner = layout(submenu);
            for (std::size_t i = 0; i < inner.size(); ++i) text += (i == 0 ? " > " : " | ") + inner[i];
        }
        items.push_back(text);
    }
    g_list_free(children);
    return items;
}

TEST_F(TrayMenuTest, ItemsInTheirOrderWithSeparatorsAndTheHelpPopUp) {
    // Pinning these settings before the build fixes the pause and notification texts to "Pause
    // Orbelin" and "Show notification".
    settings->setStopped(false);
    settings->setBgNotif(false);
    build();
    // The expected layout is chosen at run time because the menu has a GPU item only where
    // hasSupportedGpu() reports one.
    const std::string usage = utils::hasSupportedGpu()
                                  ? "Resource usage > CPU usage | GPU usage | Memory usage | Bandwidth usage"
                                  : "Resource usage > CPU usage | Memory usage | Bandwidth usage";
    EXPECT_EQ(layout(menu->widget()),
              (std::vector<std::string>{
                  "Minimize to System Tray", "-", "About Orbelin (0.17.0)", usage,
                  "Orbelin help > License agreement | Privacy policy | Bug report | Contact us | FAQ", "-",
                  "Pause Orbelin", "Run at startup", "Show notification", "Quit Orbelin"}));
}

TEST_F(TrayMenuTest, GpuItemOnlyWithAGraphicsCard) {
    build();
    const bool gpu = utils::hasSupportedGpu();
    EXPECT_EQ(menu->item(app::ID_GPU_USAGE).has_value(), gpu);
    // Without a GPU the list is the same minus 40008, matching item(ID_GPU_USAGE) being empty.
    EXPECT_EQ(menu->resourceUsageIds(), gpu ? (std::vector<unsigned>{40007, 40008, 40009, 40010})
                                            : (std::vector<unsigned>{40007, 40009, 40010}));
}

TEST_F(TrayMenuTest, RefreshFollowsVisibilityNodeAndSettings) {
    // In each row, the four flags set the state and the four strings are the texts expected after
    // refresh.
    const struct {
        const char* label;
        bool visible;
        bool available;
        bool stopped;
        bool startAtLogin;
        bool bgNotif;
        const char* open;
        const char* pause;
        const char* startup;
        const char* notification;
    } cases[] = {
        {"shown, idle", true, false, false, false, false, "Minimize to System Tray", "Pause Orbelin",
         "Run at startup", "Show notification"},
        {"hidden, paused", false, true, true, true, true, "Open Orbelin", "Unpause Orbelin",
         "Don\u2019t run at startup", "Don't show notification"},
        {"hidden, running", false, true, false, false, true, "Open Orbelin", "Pause Orbelin",
         "Run at startup", "Don't show notification"},
    };
    build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The reset and a fresh node keep one case's availability from leaking into the next. Only
        // available cases initialise the node.
        TolvaneTestReset();
        node = std::make_shared<common::TolvaneNode>();
        if (c.available) initializeNode(true);
        build();
        settings->setStopped(c.stopped);
        settings->setBgNotif(c.bgNotif);
        startup->enabled = c.startAtLogin;
        // For example, "hidden, paused" gives "Open Orbelin", "Unpause Orbelin" and "Don’t run at
        // startup" (typographic apostrophe). The notification text keeps a plain apostrophe.
        menu->refresh(c.visible);
        EXPECT_EQ(text(app::ID_OPEN), c.open);
        EXPECT_EQ(text(app::ID_PAUSE), c.pause);
        // Pause and the resource-usage pop-up follow node availability, while Quit and FAQ stay
        // enabled in every row.
        EXPECT_EQ(enabled(app::ID_PAUSE), c.available);
        EXPECT_EQ(menu->resourceUsage()->enabled, c.available);
        EXPECT_EQ(text(app::ID_RUN_AT_STARTUP), c.startup);
        EXPECT_EQ(text(app::ID_SHOW_NOTIFICATION), c.notification);
        EXPECT_TRUE(enabled(app::ID_QUIT));
        EXPECT_TRUE(enabled(app::ID_FAQ));
    }
}

// The first item says where choosing it puts the shown popover; hidden, it reads "Open" wherever
// the popover went.
TEST_F(TrayMenuTest, TheFirstItemSaysWhereTheShownPopoverGoes) {
    struct Case {
        app::HiddenTo place;
        const char* shown;
    };
    const Case cases[] = {{app::HiddenTo::tray, "Minimize to System Tray"},
                          {app::HiddenTo::taskbar, "Minimize to Taskbar"},
                          {app::HiddenTo::nowhere, "Hide Window"}};
    build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(app::FormatHideItem(c.place), c.shown);
        // The lambda captures c by reference, which holds only within this iteration; every
        // refresh inside the iteration reads it again.
        menu->setHidePlace([&] { return c.place; });
        menu->refreshStates(true);
        EXPECT_EQ(text(app::ID_OPEN), c.shown);
        // Hidden, the item reads "Open Orbelin" whatever place is set. Showing again restores the
        // place's text.
        menu->refresh(false);
        EXPECT_EQ(text(app::ID_OPEN), "Open Orbelin");
        menu->refresh(true);
        EXPECT_EQ(text(app::ID_OPEN), c.shown);
    }
}

TEST_F(TrayMenuTest, WithoutAStartupHandlerItRunsAtStartupNever) {
    // Resetting startup before build gives the menu no handler, and refresh then reads
    // start-at-login as off.
    startup.reset();
    build();
    menu->refresh(true);
    EXPECT_EQ(text(app::ID_RUN_AT_STARTUP), "Run at startup");
}

TEST_F(TrayMenuTest, ChoosingAnItemPostsItsIdToTheOwner) {
    build();
    std::vector<platform::ui::WPARAM> commands;
    auto& queue = platform::ui::MessageQueue::main();
    // The owner's handler records the wParam of each WM_COMMAND it receives.
    const auto owner = queue.addWindow([&](const platform::ui::Message& msg) {
        if (msg.message == platform::ui::WM_COMMAND) commands.push_back(msg.wParam);
    });
    menu->setOwner(owner);
    menu->refresh(true);  // node unavailable: pause greyed
    EXPECT_TRUE(menu->activate(app::ID_QUIT));
    EXPECT_TRUE(menu->activate(app::ID_FAQ));
    // A greyed item and an unknown id both return false and post nothing.
    EXPECT_FALSE(menu->activate(app::ID_PAUSE));
    EXPECT_FALSE(menu->activate(12345));
    // activate only posts, so commands stays empty until drain delivers the queued messages to the
    // handler.
    queue.drain();
    queue.removeWindow(owner);
    EXPECT_EQ(commands, (std::vector<platform::ui::WPARAM>{app::ID_QUIT, app::ID_FAQ}));
}

TEST_F(TrayMenuTest, ShowOpensTheMainPopUpAtTheCursorRefreshedForTheOwner) {
    build();
    auto& queue = platform::ui::MessageQueue::main();
    const auto owner = queue.addWindow([](const platform::ui::Message&) {});
    menu->show(owner, false);
    EXPECT_EQ(menu->owner(), owner);
    // After show with false, the first item reads as it does for a hidden popover.
    EXPECT_EQ(text(app::ID_OPEN), "Open Orbelin");
    // Mapping happens asynchronously, so the default GLib context is pumped for up to two seconds
    // (monotonic time is in microseconds).
    const gint64 end = g_get_monotonic_time() + 2000 * 1000;
    while (!gtk_widget_get_mapped(menu->widget()) && g_get_monotonic_time() < end)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(gtk_widget_get_mapped(menu->widget()));
    // Popping down keeps the menu from staying open into the next test.
    gtk_menu_popdown(GTK_MENU(menu->widget()));
    queue.removeWindow(owner);
}

}  // namespace
