// The popover on the desktop: what a focus loss does with and without a tray, pop-ups of its own
// (the menu, the page's drop-down list) that take the focus, a "Setup" window while it is hidden,
// the menu opened from the page, and the page's drop-down drawn by WebKitGTK.

#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "tests/app/shell/PopoverFixture.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPopover.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace popover_testing;
using namespace platform::ui;

class PopoverDesktopTest : public PopoverWindowTest {};

// With a tray the icon brings a hidden popover back, so the taskbar leaves it out; without one
// the taskbar is the way back and lists it (the end-to-end tests see it iconified under a window
// manager; the test display has none, so the popover is withdrawn either way).
TEST_F(PopoverDesktopTest, AFocusLossHidesToTheTrayOnlyWhereThereIsOne) {
    settings->setBgNotif(true);
    for (const bool trayShown : {true, false}) {
        SCOPED_TRACE(trayShown ? "tray" : "no tray");
        tray->trayShown = trayShown;
        auto& popover = makeScripted(0);
        Window other;
        gtk_window_set_title(other.gtkWindow(), "Notes");
        bool movedAway = false;
        bool checked = false;
        popover.after = [&](ScriptedPopover& self, const Message& msg) {
            if (msg.message != WM_ACTIVATE) return;
            if (msg.wParam != WA_INACTIVE && !movedAway) {
                movedAway = true;
                EXPECT_EQ(gtk_window_get_skip_taskbar_hint(self.shell()->gtkWindow()), trayShown);
                EXPECT_EQ(gtk_window_get_skip_pager_hint(self.shell()->gtkWindow()), trayShown);
                other.setBounds(20, 20, 120, 80);
                other.present();
            } else if (msg.wParam == WA_INACTIVE && movedAway && !checked) {
                checked = true;
                ASSERT_TRUE(gui_testing::waitFor([&] { return !self.focusLossPending(); }));
                EXPECT_FALSE(self.isVisible());
                EXPECT_FALSE(Window::minimizeSupported());
                EXPECT_FALSE(self.shell()->isVisible());
                EXPECT_EQ(gtk_window_get_skip_taskbar_hint(self.shell()->gtkWindow()), trayShown);
                EXPECT_EQ(gtk_window_get_skip_pager_hint(self.shell()->gtkWindow()), trayShown);
                // The balloon says where the window went: with no tray and no taskbar, nowhere.
                const auto texts = balloons();
                ASSERT_FALSE(texts.empty());
                EXPECT_EQ(texts.back(),
                          app::FormatHiddenBalloon(trayShown ? app::HiddenTo::tray : app::HiddenTo::nowhere));
                quit(self);
            }
        };
        EXPECT_EQ(popover.run(), 0u);
        EXPECT_TRUE(checked);
        view.reset();
    }
}

// On a bare X server the focus follows the pointer until a window takes it: a popover mapped under
// the pointer gets the focus, passes it back to the pointer's window as its own focus request is
// made, and gets it again. That passing loss at mapping is no focus loss: the popover stays.
TEST_F(PopoverDesktopTest, MappingUnderThePointerIsNoFocusLoss) {
    ASSERT_FALSE(Window::minimizeSupported()) << "the case needs a display without a window manager";
    auto& popover = makeScripted(0);
    bool stayed = false;
    std::size_t balloonsBefore = 0;
    popover.pageShown = [&](ScriptedPopover& self) {
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.shell()->isActive(); }));
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(self.shell()->gtkWindow(), &x, &y);
        gtk_window_get_size(self.shell()->gtkWindow(), &width, &height);
        // Hidden (as a click on the icon does), the pointer put over its place, shown again (as
        // a second start does).
        self.process(WM_COMMAND, app::ID_OPEN);
        ASSERT_TRUE(gui_testing::waitFor([&] { return !self.shell()->isVisible(); }));
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), x + width / 2, y + height / 2);
        gdk_display_sync(gdk_display_get_default());
        balloonsBefore = balloons().size();
        MessageQueue::main().post(self.windowId(), WM_COMMAND, app::ID_SHOW_DASHBOARD);
        ASSERT_TRUE(
            gui_testing::waitFor([&] { return self.shell()->isVisible() && self.shell()->isActive(); }));
        // A hide would follow the mapping at once; a second is ample on a loaded machine.
        stayed = !gui_testing::waitFor([&] { return !self.shell()->isVisible() || !self.isVisible(); }, 1000);
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(balloons().size(), balloonsBefore);
}

TEST(HiddenBalloonTest, SaysWhereTheWindowWent) {
    EXPECT_EQ(app::FormatHiddenBalloon(app::HiddenTo::tray),
              "Orbelin is still running in the background, and has been minimized to the system tray.");
    EXPECT_EQ(app::FormatHiddenBalloon(app::HiddenTo::taskbar),
              "Orbelin is still running in the background, and has been minimized to the taskbar.");
    EXPECT_EQ(app::FormatHiddenBalloon(app::HiddenTo::nowhere),
              "Orbelin is still running in the background. Start it again to show its window.");
}

// The XEmbed tray reports the right click while the popover may be shown: the menu's first item
// says what choosing it does, and does it.
TEST_F(PopoverDesktopTest, TheTrayIconsMenuSaysWhatItsFirstItemDoes) {
    constexpr LPARAM kRButtonDown = 0x0204;
    auto& popover = makeScripted(0);
    std::vector<std::string> labels;
    popover.pageShown = [&](ScriptedPopover& self) {
        ASSERT_TRUE(self.isVisible());
        self.process(app::kTrayCallbackMessage, 0, kRButtonDown);
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.trayMenu().isOpen(); }));
        labels.push_back(self.trayMenu().item(app::ID_OPEN)->text);
        ASSERT_TRUE(self.trayMenu().activate(app::ID_OPEN));
        gtk_menu_popdown(GTK_MENU(self.trayMenu().widget()));
        ASSERT_TRUE(gui_testing::waitFor([&] { return !self.isVisible() && !self.shell()->isVisible(); }));
        self.process(app::kTrayCallbackMessage, 0, kRButtonDown);
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.trayMenu().isOpen(); }));
        labels.push_back(self.trayMenu().item(app::ID_OPEN)->text);
        ASSERT_TRUE(self.trayMenu().activate(app::ID_OPEN));
        gtk_menu_popdown(GTK_MENU(self.trayMenu().widget()));
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.isVisible() && self.shell()->isVisible(); }));
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_EQ(labels, (std::vector<std::string>{"Minimize to System Tray", "Open Orbelin"}));
}

TEST_F(PopoverDesktopTest, AHiddenPopoverStaysHiddenWhenASetupWindowTakesTheFocus) {
    auto& popover = makeScripted(1);  // started hidden
    Window setup;
    gtk_window_set_title(setup.gtkWindow(), "Setup - Other program");
    popover.pageShown = [&](ScriptedPopover& self) {
        setup.setBounds(20, 20, 120, 80);
        setup.present();
        ASSERT_TRUE(gui_testing::waitFor([&] { return gtk_window_is_active(setup.gtkWindow()); }));
        self.process(WM_ACTIVATE, WA_INACTIVE);
        ASSERT_TRUE(gui_testing::waitFor([&] { return !self.focusLossPending(); }));
        EXPECT_FALSE(self.isVisible());
        EXPECT_FALSE(self.shell()->isVisible());
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_FALSE(popover.shell() && popover.shell()->isVisible());
}

// The page's drop-down list is a pop-up menu of this program: opening it takes the focus from the
// popover, which must stay shown, and still hides once the focus has really gone.
TEST_F(PopoverDesktopTest, APopupOfItsOwnIsNoFocusLoss) {
    auto& popover = makeScripted(0);
    GtkWidget* list = gtk_menu_new();
    g_object_ref_sink(list);
    gtk_menu_shell_append(GTK_MENU_SHELL(list), gtk_menu_item_new_with_label("Day"));
    gtk_widget_show_all(list);
    Window other;
    gtk_window_set_title(other.gtkWindow(), "Notes");
    bool opened = false;
    bool keptWhileOpen = false;
    bool hiddenAfterwards = false;
    popover.after = [&](ScriptedPopover& self, const Message& msg) {
        if (msg.message != WM_ACTIVATE) return;
        if (msg.wParam != WA_INACTIVE && !opened) {
            opened = true;
            gtk_menu_attach_to_widget(GTK_MENU(list), GTK_WIDGET(self.view()), nullptr);
            gtk_menu_popup_at_widget(GTK_MENU(list), GTK_WIDGET(self.view()), GDK_GRAVITY_CENTER,
                                     GDK_GRAVITY_NORTH_WEST, nullptr);
        } else if (msg.wParam == WA_INACTIVE && opened && !keptWhileOpen) {
            keptWhileOpen = true;
            EXPECT_TRUE(Window::ownPopupShown());
            EXPECT_TRUE(self.isVisible());
            EXPECT_TRUE(self.shell()->isVisible());
            // The user goes to another program: the list closes and the focus stays there.
            gtk_menu_popdown(GTK_MENU(list));
            other.setBounds(20, 20, 120, 80);
            other.present();
        }
    };
    // The popover looks again once the list is gone; the loop ends when it has hidden.
    struct Watch {
        ScriptedPopover* popover;
        bool* closed;
        bool done = false;
    } watch{&popover, &keptWhileOpen};
    const guint poll = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (*w->closed && !w->popover->isVisible()) {
                quit(*w->popover);
                w->done = true;
                return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &watch);
    EXPECT_EQ(popover.run(), 0u);
    hiddenAfterwards = !popover.isVisible();
    if (!watch.done) g_source_remove(poll);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(keptWhileOpen);
    EXPECT_TRUE(hiddenAfterwards);
    g_object_unref(list);
}

struct Messages {
    std::vector<std::string> texts;
};

GLogWriterOutput recordWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
        for (gsize i = 0; i < count; ++i)
            if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0)
                static_cast<Messages*>(data)->texts.emplace_back(static_cast<const char*>(fields[i].value));
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// The page's menu button reaches the menu through the bridge, outside any input event: the menu
// still opens for the click that asked for it, so the toolkit can grab the pointer for it.
TEST_F(PopoverDesktopTest, TheMenuOpenedFromThePageHasItsTriggerAndStaysOnTheScreen) {
    static Messages messages;
    static const bool writerSet = [] {
        g_log_set_writer_func(&recordWarnings, &messages, nullptr);
        return true;
    }();
    (void)writerSet;
    messages.texts.clear();
    auto& popover = makeScripted(0);
    std::string answer;
    GdkRectangle monitor{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &monitor);
    bool measured = false;
    popover.pageShown = [&](ScriptedPopover& self) {
        // The pointer at the screen's right edge, where a centred menu would stick out.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), monitor.x + monitor.width - 1,
                        monitor.y + 300);
        gdk_display_sync(gdk_display_get_default());
        self.evaluate("external.showMenu(), 'called'", answer);
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.trayMenu().isOpen() && !answer.empty(); }));
        GtkWidget* toplevel = gtk_widget_get_toplevel(self.trayMenu().widget());
        ASSERT_TRUE(gui_testing::waitFor([&] { return gtk_widget_get_window(toplevel) != nullptr; }));
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &x, &y);
        const int right = x + gdk_window_get_width(gtk_widget_get_window(toplevel));
        EXPECT_LE(right, monitor.x + monitor.width);
        EXPECT_GE(x, monitor.x);
        measured = true;
        gtk_menu_popdown(GTK_MENU(self.trayMenu().widget()));
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    EXPECT_TRUE(measured);
    EXPECT_EQ(answer, "called");
    for (const auto& text : messages.texts)
        EXPECT_EQ(text.find("no trigger event"), std::string::npos) << text;
}

// Relative luminance and contrast ratio of two sRGB colours (WCAG 2).
double luminance(std::uint32_t rgb) {
    auto channel = [](std::uint32_t value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) +
           0.0722 * channel(rgb & 0xFF);
}
double contrast(std::uint32_t a, std::uint32_t b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WebKitGTK draws a <select> as the toolkit's native control unless the page draws it: the
// chart scale must read as the page's dark control, its text legible on its own background.
TEST_F(PopoverDesktopTest, TheChartScaleSelectorIsDrawnDarkAndLegibleByWebKit) {
    auto& popover = makeScripted(0);
    std::string rect;
    cairo_surface_t* snapshot = nullptr;
    popover.pageShown = [&](ScriptedPopover& self) {
        self.evaluate(
            "document.body.className = 'usage'; addChartScaleOption('Month', 4); addChartScaleOption('Year', "
            "5);"
            "var r = document.getElementById('chartScale').getBoundingClientRect();"
            "[Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)].join(',')",
            rect);
        ASSERT_TRUE(gui_testing::waitFor([&] { return !rect.empty(); }));
        // Two frames, so the snapshot holds the new layout.
        std::string frames;
        self.evaluate(
            "new Promise(function (done) { requestAnimationFrame(function () {"
            " requestAnimationFrame(function () { done('drawn'); }); }); })",
            frames);
        gui_testing::waitFor([&] { return !frames.empty(); });
        webkit_web_view_get_snapshot(
            self.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer target) {
                *static_cast<cairo_surface_t**>(target) =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            },
            &snapshot);
        ASSERT_TRUE(gui_testing::waitFor([&] { return snapshot != nullptr; }));
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    ASSERT_NE(snapshot, nullptr) << rect;
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(rect.c_str(), "%d,%d,%d,%d", &left, &top, &width, &height), 4) << rect;
    ASSERT_GT(width, 10);
    ASSERT_GT(height, 10);

    cairo_surface_flush(snapshot);
    const float scale = popover.scale();
    const int stride = cairo_image_surface_get_stride(snapshot);
    const unsigned char* data = cairo_image_surface_get_data(snapshot);
    std::map<std::uint32_t, int> colours;
    // Inside the border, where the background and the text are.
    for (int y = static_cast<int>((top + 3) * scale); y < static_cast<int>((top + height - 3) * scale); ++y)
        for (int x = static_cast<int>((left + 3) * scale); x < static_cast<int>((left + width - 3) * scale);
             ++x)
            ++colours[*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF];
    cairo_surface_destroy(snapshot);
    ASSERT_FALSE(colours.empty());
    const auto background = std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) {
                                return a.second < b.second;
                            })->first;
    double best = 1.0;
    for (const auto& [colour, count] : colours) best = std::max(best, contrast(colour, background));
    EXPECT_LT(luminance(background), 0.1) << std::hex << background;  // a dark control
    EXPECT_GE(best, 4.5) << std::hex << background;                   // legible text on it
}

}  // namespace
