// The popover and its tray icon on desktops whose tray and window manager come and go while it
// runs: a StatusNotifier host of the test's own on the test's bus, an XEmbed tray (trayer) and a
// window manager (openbox) on the test's own X server. Each case runs in a process of its own, so
// what it starts there is its alone.

#include "platform/tray/DesktopTray.h"
#include "platform/ui/IconifyAnswer.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "tests/gui/FakeStatusNotifierHost.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPopover.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
// Last: Xlib's macros (None, Status, Success) would clash with the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using gui_testing::FakeStatusNotifierHost;
using platform::ui::Point;
using popover_testing::PopoverWindowTest;
using popover_testing::ScriptedPopover;

// A program of the desktop on the test's display, ended with the case (or when it asks).
class DesktopProgram {
  public:
    explicit DesktopProgram(const std::vector<std::string>& args) {
        std::vector<const gchar*> argv;
        for (const auto& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_newv(argv.data(),
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                   G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                     &error);
        if (!process_) {
            ADD_FAILURE() << args.front() << " did not start: " << (error ? error->message : "");
            g_clear_error(&error);
        }
    }
    ~DesktopProgram() { stop(); }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    // Ends it with `signal`: TERM as a session's end does, KILL as a crash.
    void stop(int signal = SIGTERM) {
        if (!process_) return;
        g_subprocess_send_signal(process_, signal);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_clear_object(&process_);
    }

  private:
    GSubprocess* process_ = nullptr;
};

Display* xDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

// The atoms of a window's property of type ATOM or WINDOW (the root's client list), as numbers.
std::vector<unsigned long> listProperty(unsigned long window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(xDisplay(), window, XInternAtom(xDisplay(), name, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

bool hasAtom(unsigned long window, const char* property, const char* atom) {
    for (unsigned long value : listProperty(window, property))
        if (value == XInternAtom(xDisplay(), atom, False)) return true;
    return false;
}

// What the window manager says of a window: ICCCM's WM_STATE (1 normal, 3 iconic; 0 withdrawn or
// not managed) and whether a taskbar lists it.
struct Managed {
    long state = 0;
    bool listed = false;
    bool hidden = false;
    bool skipsTaskbar = false;
};

Managed managed(unsigned long window) {
    Managed seen;
    const auto wmState = listProperty(window, "WM_STATE");
    if (!wmState.empty()) seen.state = static_cast<long>(wmState.front());
    for (unsigned long client : listProperty(DefaultRootWindow(xDisplay()), "_NET_CLIENT_LIST"))
        seen.listed = seen.listed || client == window;
    seen.hidden = hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
    seen.skipsTaskbar = hasAtom(window, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR");
    return seen;
}

unsigned long xid(ScriptedPopover& popover) {
    return GDK_WINDOW_XID(gtk_widget_get_window(popover.shell()->widget()));
}

// The program's XEmbed icons that a tray embeds (each icon is a plug among the top levels).
std::vector<GtkWidget*> embeddedIcons() {
    std::vector<GtkWidget*> found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next)
        if (GTK_IS_PLUG(it->data) && gtk_plug_get_embedded(GTK_PLUG(it->data)))
            found.push_back(GTK_WIDGET(it->data));
    g_list_free(windows);
    return found;
}

GtkWidget* embeddedIcon() {
    const auto icons = embeddedIcons();
    return icons.empty() ? nullptr : icons.front();
}

// A click as GNOME's tray hands it on: sent events from a connection of its own, an enter first,
// whose places are the icon's middle in the icon's own coordinates, for the root too.
void clickAsACompositor(GtkWidget* icon, unsigned button) {
    GdkWindow* window = gtk_widget_get_window(icon);
    const unsigned long target = GDK_WINDOW_XID(window);
    const int width = gdk_window_get_width(window);
    const int height = gdk_window_get_height(window);
    Display* shell = XOpenDisplay(nullptr);
    if (!shell) {
        ADD_FAILURE() << "no second connection to the display";
        return;
    }
    auto send = [&](XEvent& event, auto& fields, int type) {
        fields.type = type;
        fields.window = target;
        fields.root = DefaultRootWindow(shell);
        fields.x = fields.x_root = width / 2;
        fields.y = fields.y_root = height / 2;
        fields.same_screen = True;
        XSendEvent(shell, target, False, 0, &event);
    };
    XEvent enter{};
    enter.xcrossing.mode = NotifyNormal;
    enter.xcrossing.detail = NotifyNonlinear;
    send(enter, enter.xcrossing, EnterNotify);
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent click{};
        click.xbutton.button = button;
        send(click, click.xbutton, type);
    }
    XCloseDisplay(shell);
}

// An XEmbed tray. Ended, it often destroys the icon's window with its own (no save set keeps it).
std::unique_ptr<DesktopProgram> startTray() {
    return std::make_unique<DesktopProgram>(std::vector<std::string>{"trayer", "--edge", "bottom", "--align",
                                                                     "right", "--widthtype", "pixel",
                                                                     "--width", "100", "--height", "24"});
}

// The window manager's check window named on the root, 0 without one.
unsigned long managerCheck() {
    const auto check = listProperty(DefaultRootWindow(xDisplay()), "_NET_SUPPORTING_WM_CHECK");
    return check.empty() ? 0 : check.front();
}

// Waits for a window manager other than the one whose check window was `before` to name itself
// and what it supports, read from the X server, and only then asks GDK: GDK looks again no sooner
// than 15 s after it found none.
bool managerReady(unsigned long before) {
    return gui_testing::waitFor([&] {
               const unsigned long check = managerCheck();
               return check != 0 && check != before &&
                      hasAtom(DefaultRootWindow(xDisplay()), "_NET_SUPPORTED", "_NET_WM_STATE_HIDDEN");
           }) &&
           gui_testing::waitFor([] { return platform::ui::Window::minimizeSupported(); });
}

// A window manager that says it hides windows and keeps on the screen every window it is asked
// to iconify, as a compositor's X11 bridge may (sway's for Xwayland).
std::unique_ptr<DesktopProgram> startKeeper() {
    const unsigned long before = managerCheck();
    auto keeper = std::make_unique<DesktopProgram>(std::vector<std::string>{ORBELIN_FAKE_WINDOW_MANAGER});
    EXPECT_TRUE(managerReady(before));
    return keeper;
}

class TrayDesktopTest : public PopoverWindowTest {
  protected:
    void SetUp() override {
        PopoverWindowTest::SetUp();
        if (IsSkipped()) return;
        // The desktop's own host, as the program makes it, instead of the recording one.
        tray.reset();
    }
};

// A StatusNotifier host that comes after the program takes its icon, and with it a popover that was
// shown only because nothing else could hold it (started at login on a bare X server); once the
// host goes, nothing is left to bring the popover back, so it is shown again. The host comes as a
// watcher that starts with its host (a panel), or as a host registering with a watcher already
// there; it goes with the watcher's end, or unregisters.
TEST_F(TrayDesktopTest, AStatusNotifierHostThatComesLaterTakesTheIconAndOneThatGoesHandsItBack) {
    for (const bool watcherFirst : {false, true}) {
        SCOPED_TRACE(watcherFirst ? "a host registers with the watcher" : "a watcher with its host");
        std::unique_ptr<FakeStatusNotifierHost> host;
        if (watcherFirst) {
            host = std::make_unique<FakeStatusNotifierHost>(false);
            ASSERT_TRUE(gui_testing::waitFor([&] { return host->ready(); }));
        }
        auto& popover = makeScripted(1);
        popover.pageShown = [&](ScriptedPopover& self) {
            // Nothing holds a hidden window on the test's bare display: it is shown.
            ASSERT_TRUE(gui_testing::waitFor([&] { return self.windowShown(); }));
            EXPECT_TRUE(self.isVisible());
            EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Hide Window");
            EXPECT_FALSE(host && host->itemRegistered());

            if (watcherFirst) {
                host->setHostRegistered(true);
            } else {
                host = std::make_unique<FakeStatusNotifierHost>();
            }
            // Answers on the bus come in well under the bound, even on a loaded machine.
            EXPECT_TRUE(gui_testing::waitFor([&] { return host->itemRegistered(); }, 5000));
            EXPECT_TRUE(gui_testing::waitFor([&] { return !self.windowShown(); }, 5000));
            EXPECT_FALSE(self.isVisible());
            EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Open Orbelin");

            if (watcherFirst)
                host->setHostRegistered(false);
            else
                host.reset();
            EXPECT_TRUE(gui_testing::waitFor([&] { return self.windowShown(); }, 5000));
            EXPECT_TRUE(self.isVisible());
            EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Hide Window");
            quit(self);
        };
        EXPECT_EQ(popover.run(), 0u);
        view.reset();
        host.reset();
    }
}

// With an XEmbed tray there too, a StatusNotifier host that comes takes the icon from it, and
// gives it back when it goes: one icon at a time, and the popover hidden in the tray all along.
TEST_F(TrayDesktopTest, AStatusNotifierHostThatGoesHandsTheIconBackToTheXEmbedTray) {
    auto trayer = startTray();
    ASSERT_TRUE(gui_testing::waitFor([] { return platform::tray::xembedTrayPresent(); }));
    auto& popover = makeScripted(1);
    popover.pageShown = [&](ScriptedPopover& self) {
        EXPECT_TRUE(gui_testing::waitFor([&] { return embeddedIcons().size() == 1u; }));
        EXPECT_FALSE(self.windowShown());
        auto host = std::make_unique<FakeStatusNotifierHost>();
        EXPECT_TRUE(
            gui_testing::waitFor([&] { return host->itemRegistered() && embeddedIcons().empty(); }, 5000));
        EXPECT_FALSE(self.windowShown());
        host.reset();
        EXPECT_TRUE(gui_testing::waitFor([&] { return embeddedIcons().size() == 1u; }, 5000));
        // No second icon of the item's own comes later.
        gui_testing::waitFor([] { return false; }, 500);
        EXPECT_EQ(embeddedIcons().size(), 1u);
        EXPECT_FALSE(self.windowShown());
        EXPECT_FALSE(self.isVisible());
        // The program's own XEmbed icon, which reports its clicks: a left click shows the popover.
        if (GtkWidget* icon = embeddedIcon()) clickAsACompositor(icon, Button1);
        EXPECT_TRUE(gui_testing::waitFor([&] { return self.windowShown(); }, 5000));
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    view.reset();
}

// Started at login under a window manager without a tray, the popover is iconified, where a
// taskbar lists it; an XEmbed tray that comes later takes it (out of the taskbar), and its icon
// shows and hides it; when the tray ends under the icon the taskbar holds it again.
TEST_F(TrayDesktopTest, StartedAtLoginUnderAWindowManagerWithoutATrayThePopoverIsIconified) {
    DesktopProgram openbox({"openbox", "--sm-disable"});
    ASSERT_TRUE(gui_testing::waitFor([] { return platform::ui::Window::minimizeSupported(); }));
    std::unique_ptr<DesktopProgram> trayer;
    auto& popover = makeScripted(1);
    popover.pageShown = [&](ScriptedPopover& self) {
        const unsigned long window = xid(self);
        EXPECT_TRUE(gui_testing::waitFor(
            [&] { return managed(window).state == IconicState && managed(window).listed; }, 5000))
            << managed(window).state;
        EXPECT_TRUE(managed(window).hidden);
        EXPECT_FALSE(managed(window).skipsTaskbar);
        EXPECT_FALSE(self.isVisible());

        trayer = startTray();
        EXPECT_TRUE(gui_testing::waitFor([&] { return embeddedIcon() && !managed(window).listed; }));
        EXPECT_FALSE(self.windowShown());
        EXPECT_FALSE(self.isVisible());
        // The icon's click shows it, not iconified as it was when the tray took it, and hides it.
        self.process(app::kTrayCallbackMessage, 0, platform::ui::WM_LBUTTONDOWN);
        EXPECT_TRUE(gui_testing::waitFor([&] { return managed(window).state == NormalState; }))
            << managed(window).state;
        EXPECT_TRUE(managed(window).skipsTaskbar);
        EXPECT_TRUE(self.isVisible());
        self.process(app::kTrayCallbackMessage, 0, platform::ui::WM_LBUTTONDOWN);
        EXPECT_TRUE(gui_testing::waitFor([&] { return !managed(window).listed; }));

        trayer->stop();
        EXPECT_TRUE(gui_testing::waitFor([&] {
            return managed(window).state == IconicState && managed(window).listed;
        })) << managed(window).state;
        EXPECT_FALSE(managed(window).skipsTaskbar);
        EXPECT_FALSE(self.isVisible());

        // Restored from the taskbar, it is the shown popover.
        self.shell()->present();
        EXPECT_TRUE(
            gui_testing::waitFor([&] { return managed(window).state == NormalState && self.isVisible(); }));
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    view.reset();
}

// An XEmbed tray that starts after the program (on a bare X server, where the popover started at
// login is shown) takes the icon and the popover.
TEST_F(TrayDesktopTest, AnXEmbedTrayThatComesLaterTakesThePopover) {
    std::unique_ptr<DesktopProgram> trayer;
    auto& popover = makeScripted(1);
    popover.pageShown = [&](ScriptedPopover& self) {
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.windowShown(); }));
        trayer = startTray();
        EXPECT_TRUE(gui_testing::waitFor([&] { return embeddedIcon() && !self.windowShown(); }));
        EXPECT_FALSE(self.isVisible());
        EXPECT_TRUE(platform::tray::xembedTrayPresent());
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    view.reset();
}

// An XEmbed tray that ends while it holds the icon (a panel that crashes or is restarted), and may
// destroy the icon's window with its own, leaves the program running:
// nothing is left to bring the popover back on the bare X server, so it is shown again, and the
// next tray takes the icon and the popover again. Each way a few times over, as the toolkit meets
// the tray's windows and the icon's gone in another order each time; and once with a change of the
// icon (a new tooltip's title) sent after the tray's end and before the program has read of it.
TEST_F(TrayDesktopTest, AnXEmbedTrayThatEndsUnderTheIconLeavesTheProgramRunning) {
    struct Ending {
        const char* name;
        int signal;
        bool iconChangedAsItEnds;
    };
    for (const Ending& ending : {Ending{"ended", SIGTERM, false}, Ending{"killed", SIGKILL, false},
                                 Ending{"killed as the icon changes", SIGKILL, true}}) {
        SCOPED_TRACE(ending.name);
        auto& popover = makeScripted(1);
        popover.pageShown = [&](ScriptedPopover& self) {
            ASSERT_TRUE(gui_testing::waitFor([&] { return self.windowShown(); }));
            for (int round = 0; round < 6; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                auto trayer = startTray();
                GtkWidget* icon = nullptr;
                ASSERT_TRUE(gui_testing::waitFor(
                    [&] { return (icon = embeddedIcon()) != nullptr && !self.windowShown(); }));
                trayer->stop(ending.signal);
                if (ending.iconChangedAsItEnds) {
                    // The X server has let the tray go once its selection has no owner; the
                    // program's loop does not run meanwhile.
                    ASSERT_TRUE(testing_support::waitUntil(
                        [] { return !platform::tray::xembedTrayPresent(); }, std::chrono::seconds(5),
                        std::chrono::milliseconds(5), "the tray's end"));
                    gtk_window_set_title(GTK_WINDOW(icon), "Orbelin - paused");
                    gdk_display_flush(gdk_display_get_default());
                }
                ASSERT_TRUE(gui_testing::waitFor([&] { return self.windowShown(); }));
                EXPECT_TRUE(self.isVisible());
                EXPECT_FALSE(platform::tray::xembedTrayPresent());
            }
            quit(self);
        };
        EXPECT_EQ(popover.run(), 0u);
        view.reset();
    }
}

// A tray drawn by a compositor (GNOME's) hands a click on to the icon as sent events, an enter and
// a press, whose places are the middle of the icon in the icon's own coordinates, while the X
// server's pointer is where it last was over an X window: the menu opens at the icon.
TEST_F(TrayDesktopTest, ARightClickOnTheXEmbedIconOpensTheMenuAtTheIcon) {
    auto trayer = startTray();
    ASSERT_TRUE(gui_testing::waitFor([] { return platform::tray::xembedTrayPresent(); }));
    auto& popover = makeScripted(0);
    popover.pageShown = [&](ScriptedPopover& self) {
        GtkWidget* icon = nullptr;
        ASSERT_TRUE(gui_testing::waitFor([&] { return (icon = embeddedIcon()) != nullptr; }));
        GdkWindow* iconWindow = gtk_widget_get_window(icon);
        gint x = 0;
        gint y = 0;
        gdk_window_get_origin(iconWindow, &x, &y);
        const int width = gdk_window_get_width(iconWindow);
        const int height = gdk_window_get_height(iconWindow);
        GdkDisplay* display = gdk_display_get_default();
        gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                        gdk_display_get_default_screen(display), 100, 100);
        gdk_display_sync(display);

        clickAsACompositor(icon, Button3);
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.trayMenu().isOpen(); }));
        GdkWindow* menu = gtk_widget_get_window(gtk_widget_get_toplevel(self.trayMenu().widget()));
        const Point at{x + width / 2, y + height / 2};
        gint left = 0;
        gint top = 0;
        EXPECT_TRUE(gui_testing::waitFor(
            [&] {
                gdk_window_get_origin(menu, &left, &top);
                // At the icon (above it at the screen's bottom, slid in from its edge).
                return at.x >= left - 2 && at.x <= left + gdk_window_get_width(menu) + 2 && at.y >= top - 2 &&
                       at.y <= top + gdk_window_get_height(menu) + 2;
            },
            5000))
            << "icon at " << at.x << "," << at.y << ", menu at " << left << "," << top;
        gtk_menu_popdown(GTK_MENU(self.trayMenu().widget()));
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    view.reset();
}

class WindowManagerAnswerTest : public gui_testing::GuiTest {};

// What the window manager does with a minimize, not what it says it supports, decides whether a
// taskbar holds a window: one that keeps the window on the screen answers no once the bound has
// passed, for a shown window and one mapped to be iconified, and from then on counts as having
// no taskbar; a window manager that replaces it is asked again, and iconifies.
TEST_F(WindowManagerAnswerTest, AMinimizeTakesTheWindowManagersAnswer) {
    struct Manager {
        const char* name;
        std::function<std::unique_ptr<DesktopProgram>()> start;
        bool iconifies;
    };
    const Manager managers[] = {
        {"keeps windows on the screen", startKeeper, false},
        {"openbox, after it",
         [] {
             const unsigned long before = managerCheck();
             auto openbox =
                 std::make_unique<DesktopProgram>(std::vector<std::string>{"openbox", "--sm-disable"});
             EXPECT_TRUE(managerReady(before));
             // Openbox names itself before it manages windows, and drops what is mapped meanwhile:
             // a window of the test's own is mapped again until it manages it.
             platform::ui::Window probe;
             bool managing = false;
             for (int attempt = 0; attempt < 50 && !managing; ++attempt) {
                 probe.show();
                 managing = gui_testing::waitFor(
                     [&] { return managed(GDK_WINDOW_XID(gtk_widget_get_window(probe.widget()))).listed; },
                     200);
                 probe.hide();
             }
             EXPECT_TRUE(managing);
             return openbox;
         },
         true},
    };
    std::vector<std::unique_ptr<DesktopProgram>> running;
    for (const Manager& manager : managers) {
        SCOPED_TRACE(manager.name);
        running.clear();
        running.push_back(manager.start());
        platform::ui::Window shown;
        shown.setBounds(40, 40, 200, 150);
        shown.show();
        platform::ui::Window hidden;
        hidden.setBounds(300, 40, 200, 150);
        const auto xidOf = [](platform::ui::Window& window) {
            GdkWindow* surface = gtk_widget_get_window(window.widget());
            return surface ? GDK_WINDOW_XID(surface) : 0ul;
        };
        ASSERT_TRUE(waitFor([&] { return managed(xidOf(shown)).state == NormalState; }));
        std::optional<bool> shownAnswer;
        std::optional<bool> hiddenAnswer;
        const gint64 asked = g_get_monotonic_time();
        shown.minimize([&](bool iconified) { shownAnswer = iconified; });
        hidden.minimize([&](bool iconified) { hiddenAnswer = iconified; });
        ASSERT_TRUE(waitFor([&] { return shownAnswer && hiddenAnswer; }, 10000));
        const gint64 tookMs = (g_get_monotonic_time() - asked) / 1000;
        EXPECT_EQ(*shownAnswer, manager.iconifies);
        EXPECT_EQ(*hiddenAnswer, manager.iconifies);
        const long expected = manager.iconifies ? IconicState : NormalState;
        // Openbox may say the window is hidden a moment before it says it is iconic.
        for (auto* window : {&shown, &hidden})
            EXPECT_TRUE(waitFor([&] { return managed(xidOf(*window)).state == expected; }, 2000))
                << managed(xidOf(*window)).state;
        EXPECT_EQ(platform::ui::Window::minimizeSupported(), manager.iconifies);
        // The keeper's answer is the bound; openbox answers at once.
        if (manager.iconifies)
            EXPECT_LT(tookMs, platform::ui::IconifyAnswer::kBoundMs);
        else
            EXPECT_GE(tookMs, platform::ui::IconifyAnswer::kBoundMs - 50);
    }
}

// A window shown again before the window manager has answered its minimize (a second start asks
// for the popover) drops the answer: no answer comes, and nothing is taken as a refusal.
TEST_F(WindowManagerAnswerTest, AWindowShownAgainBeforeTheAnswerTakesNone) {
    auto keeper = startKeeper();
    platform::ui::Window window;
    window.setBounds(40, 40, 200, 150);
    window.show();
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(window.widget()); }));
    bool answered = false;
    window.minimize([&](bool) { answered = true; });
    window.present();
    EXPECT_FALSE(waitFor([&] { return answered; }, platform::ui::IconifyAnswer::kBoundMs + 500));
    EXPECT_TRUE(platform::ui::Window::minimizeSupported());
}

// Started at login under a window manager that says it hides windows but keeps on the screen the
// window it is asked to iconify: once it has kept it there, the popover is the shown one, as where
// nothing could hold it hidden (its menu says so, it has the focus), and a StatusNotifier host
// that comes later takes it.
TEST_F(TrayDesktopTest, UnderAWindowManagerThatKeepsItOnTheScreenThePopoverIsShownUntilATrayComes) {
    auto keeper = startKeeper();
    std::unique_ptr<FakeStatusNotifierHost> host;
    auto& popover = makeScripted(1);
    popover.pageShown = [&](ScriptedPopover& self) {
        const unsigned long window = xid(self);
        EXPECT_TRUE(gui_testing::waitFor([&] { return self.isVisible(); }, 5000));
        EXPECT_TRUE(self.windowShown());
        EXPECT_EQ(managed(window).state, NormalState);
        EXPECT_FALSE(platform::ui::Window::minimizeSupported());
        EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Hide Window");
        EXPECT_TRUE(gui_testing::waitFor([&] { return self.shell()->isActive(); }));

        host = std::make_unique<FakeStatusNotifierHost>();
        EXPECT_TRUE(gui_testing::waitFor([&] { return host->itemRegistered(); }, 5000));
        EXPECT_TRUE(gui_testing::waitFor([&] { return !self.windowShown(); }, 5000));
        EXPECT_FALSE(self.isVisible());
        EXPECT_EQ(managed(window).state, WithdrawnState);
        EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Open Orbelin");
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    view.reset();
    host.reset();
}

class PopoverUnderAWindowManagerTest : public PopoverWindowTest {};

// The user minimizes the shown popover (its menu's "Minimize to Taskbar", no tray there) under a
// window manager that keeps it on the screen: it is hidden as where no taskbar is, withdrawn,
// with the balloon that says so once the window manager has answered, and the menu says what
// hiding does from then on.
TEST_F(PopoverUnderAWindowManagerTest, AMinimizeThatTheWindowManagerRefusesHidesAsWithoutATaskbar) {
    settings->setBgNotif(true);
    tray->trayShown = false;
    auto keeper = startKeeper();
    auto& popover = makeScripted(0);
    popover.pageShown = [&](ScriptedPopover& self) {
        ASSERT_TRUE(gui_testing::waitFor([&] { return self.isVisible() && self.windowShown(); }));
        const unsigned long window = xid(self);
        EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Minimize to Taskbar");
        const std::size_t before = balloons().size();
        self.process(platform::ui::WM_COMMAND, app::ID_OPEN);
        EXPECT_FALSE(self.isVisible());
        EXPECT_EQ(balloons().size(), before);
        EXPECT_TRUE(gui_testing::waitFor([&] { return !self.windowShown(); }, 5000));
        EXPECT_TRUE(gui_testing::waitFor([&] { return managed(window).state == WithdrawnState; }));
        EXPECT_FALSE(self.isVisible());
        EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Open Orbelin");
        const auto texts = balloons();
        ASSERT_EQ(texts.size(), before + 1);
        EXPECT_EQ(texts.back(), app::FormatHiddenBalloon(app::HiddenTo::nowhere));

        self.process(platform::ui::WM_COMMAND, app::ID_OPEN);
        EXPECT_TRUE(gui_testing::waitFor([&] { return self.isVisible() && self.windowShown(); }));
        EXPECT_EQ(self.trayMenu().item(app::ID_OPEN)->text, "Hide Window");
        quit(self);
    };
    EXPECT_EQ(popover.run(), 0u);
    view.reset();
}

}  // namespace
