/*
 * Checks that Window, Menu and PowerMonitor turn GTK input and D-Bus signals into messages: focus
 * changes into WM_ACTIVATE, Ctrl+C and Ctrl+V into copy and paste WM_COMMANDs, menu items into
 * WM_COMMAND with their ids, and logind's PrepareForSleep into WM_POWERBROADCAST. record sends
 * each window's messages into a Recorded. Each test then lets the main loop run through waitFor
 * until the expected messages arrive, and compares them in order.
 */
#include "platform/ui/Clipboard.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/PowerMonitor.h"
#include "platform/ui/Window.h"
#include "tests/gui/GuiTest.h"

#include <gtk/gtk.h>

#include <optional>
#include <vector>

using namespace platform::ui;

namespace {

class WindowTest : public gui_testing::GuiTest {
protected:
    // Records what reaches the window; clipboard copies are taken over as the owner must.
    struct Recorded {
        std::vector<Message> messages;
        std::vector<std::string> pasted;
        // The wParam of each WM_ACTIVATE, in the order it was received.
        std::vector<WPARAM> activations() const {
            std::vector<WPARAM> out;
            for (const Message& m : messages)
                if (m.message == WM_ACTIVATE) out.push_back(m.wParam);
            return out;
        }
        std::vector<WPARAM> commands() const {
            std::vector<WPARAM> out;
            for (const Message& m : messages)
                if (m.message == WM_COMMAND) out.push_back(m.wParam);
            return out;
        }
    };
    static void record(Window& window, Recorded& into) {
        window.setHandler([&into](const Message& m) {
            into.messages.push_back(m);
            if (m.message == WM_COMMAND && m.wParam == ID_PASTE_COMMAND)
                into.pasted.push_back(m.lParam ? takeClipboardText(m.lParam) : std::string("<none>"));
        });
    }
    // Builds a key press on the window's GdkWindow and dispatches it through GTK, as if it came
    // from the keyboard.
    static void press(Window& window, guint keyval, GdkModifierType state) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // gdk_event_free releases the event's window, so a reference is added here.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window.widget())));
        event->key.keyval = keyval;
        event->key.state = state;
        event->key.time = GDK_CURRENT_TIME;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        // The event is given the default seat's keyboard as its device.
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    // Every window is 120 by 80 at a top of 100, and present asks for it to be shown and focused.
    static void showAt(Window& window, int left) {
        window.setBounds(left, 100, 120, 80);
        window.present();
    }
};

TEST_F(WindowTest, FocusBecomesActivationAndHidingTheActiveWindowDeactivatesIt) {
    Window first;
    Window second;
    Recorded a;
    Recorded b;
    record(first, a);
    record(second, b);
    showAt(first, 10);
    ASSERT_TRUE(waitFor([&] { return a.activations() == std::vector<WPARAM>{WA_ACTIVE}; }));
    showAt(second, 300);
    // Waits on both counts, then checks the last values, so it does not depend on which window's
    // message comes first.
    ASSERT_TRUE(waitFor([&] { return a.activations().size() == 2 && b.activations().size() == 1; }));
    EXPECT_EQ(a.activations().back(), WA_INACTIVE);
    EXPECT_EQ(b.activations().back(), WA_ACTIVE);
    second.hide();
    ASSERT_TRUE(waitFor([&] { return b.activations().size() == 2; }));
    EXPECT_EQ(b.activations().back(), WA_INACTIVE);
    EXPECT_FALSE(second.isActive());
}

TEST_F(WindowTest, CtrlCAndCtrlVPostTheKeyboardCommandsToTheTargetOnly) {
    Window window;
    Recorded got;
    record(window, got);
    bool isTarget = true;
    // Commands are posted only while this returns true.
    window.setKeyboardCommands([&] { return isTarget; });
    showAt(window, 10);
    // press needs the window's GdkWindow, which exists only once the window is realized.
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_window(window.widget()) != nullptr; }));

    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "ID-42 ü", -1);
    press(window, GDK_KEY_v, GDK_CONTROL_MASK);
    ASSERT_TRUE(waitFor([&] { return got.pasted.size() == 1; }));
    EXPECT_EQ(got.pasted[0], "ID-42 ü");

    press(window, GDK_KEY_C, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));  // Shift is not looked at
    press(window, GDK_KEY_c, GdkModifierType(0));                                   // no Control: nothing
    // The paste plus the Ctrl+Shift+C make two; the plain c added nothing.
    ASSERT_TRUE(waitFor([&] { return got.commands().size() == 2; }));
    EXPECT_EQ(got.commands().back(), ID_COPY_COMMAND);

    // With the clipboard empty, the paste command arrives with lParam 0.
    gtk_clipboard_clear(clipboard);
    press(window, GDK_KEY_v, GDK_CONTROL_MASK);
    ASSERT_TRUE(waitFor([&] { return got.pasted.size() == 2; }));
    EXPECT_EQ(got.pasted[1], "<none>");

    isTarget = false;
    press(window, GDK_KEY_c, GDK_CONTROL_MASK);
    press(window, GDK_KEY_v, GDK_CONTROL_MASK);
    // Runs the loop for 100 ms so any late command would be counted; the total stays at the
    // earlier three.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(got.commands().size(), 3u);
}

TEST_F(WindowTest, MenuItemsPostTheirCommandsToTheTarget) {
    Window window;
    Recorded got;
    record(window, got);
    Menu menu;
    // The target is set before the items are added.
    menu.setTarget(window.id());
    menu.addItem(40001, "Open");
    menu.addSeparator();
    menu.addItem(40002, "Disabled", false);
    menu.addItem(40003, "Quit Orbelin");
    // The separator counts as an item.
    EXPECT_EQ(menu.itemCount(), 4);
    EXPECT_TRUE(menu.activate(40003));
    EXPECT_TRUE(menu.activate(40001));
    // A disabled item and an unknown id are not activated and post nothing.
    EXPECT_FALSE(menu.activate(40002));
    EXPECT_FALSE(menu.activate(49999));
    // Drains the queue, so commands arrive in activation order: 40003, then 40001.
    MessageQueue::main().drain();
    EXPECT_EQ(got.commands(), (std::vector<WPARAM>{40003, 40001}));
}

// logind's signal, played on the test session's bus by a client that owns logind's name.
TEST_F(WindowTest, SleepAndResumeBecomePowerBroadcasts) {
    // Without a session bus address the test is skipped, because logind's name is played on that
    // bus.
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    GDBusConnection* bus = address ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (!bus) GTEST_SKIP() << "no session bus";
    // A second connection with its own unique name, so the signals it sends come from the owner of
    // logind's name.
    GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(logind, nullptr);
    bool owned = false;
    const guint owner = g_bus_own_name_on_connection(
        logind, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer done) { *static_cast<bool*>(done) = true; }, nullptr, &owned, nullptr);
    ASSERT_TRUE(waitFor([&] { return owned; }));

    Window window;
    Recorded got;
    record(window, got);
    // The monitor listens on the test's bus for signals from logind's name and posts to the
    // window.
    auto monitor = std::make_unique<PowerMonitor>(window.id(), bus, "org.freedesktop.login1");
    ASSERT_TRUE(monitor->listening());
    // A round trip makes sure the bus has the monitor's match rule before anything is sent.
    GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (id) g_variant_unref(id);
    // Another client may not pretend to be logind.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
    // TRUE and then FALSE, which must become PBT_APMSUSPEND and then PBT_APMRESUMEAUTOMATIC.
    for (const gboolean sleeping : {gboolean{TRUE}, gboolean{FALSE}})
        g_dbus_connection_emit_signal(logind, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
    auto broadcasts = [&] {
        std::vector<WPARAM> out;
        for (const Message& m : got.messages)
            if (m.message == WM_POWERBROADCAST) out.push_back(m.wParam);
        return out;
    };
    EXPECT_TRUE(waitFor([&] { return broadcasts().size() >= 2; }));
    // A further 100 ms, so a broadcast caused by the first signal would show up before the exact
    // comparison.
    waitFor([] { return false; }, 100);
    EXPECT_EQ(broadcasts(), (std::vector<WPARAM>{PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC}));

    // The monitor goes first, before the connections it listens on are closed.
    monitor.reset();
    g_bus_unown_name(owner);
    g_dbus_connection_close_sync(logind, nullptr, nullptr);
    g_object_unref(logind);
    g_object_unref(bus);
}

}  // namespace
