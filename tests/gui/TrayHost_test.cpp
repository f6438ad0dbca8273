/*
 * Exercises the tray hosts on the test's own bus and display: an AppIndicatorHost with no watcher
 * or notification server, a StatusIconHost whose clicks reach a window through the main
 * MessageQueue, and a DesktopTrayHost whose balloons go to a recording notification server. Icons
 * are keyed by window and id, here id 0. An add for a key that exists, or a modify or remove for
 * one that does not, returns false. NotificationServer stores each Notify call under a mutex on
 * its BusService's thread, and the test thread reads a copy through shownNow once notify has
 * returned.
 */
#include "platform/tray/AppIndicatorHost.h"
#include "platform/tray/Balloon.h"
#include "platform/tray/DesktopTray.h"
#include "platform/tray/DesktopTrayHost.h"
#include "platform/tray/StatusIconHost.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageQueue.h"
#include "tests/gui/BusService.h"
#include "tests/gui/GuiTest.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform::tray;

namespace {

using TrayHostGuiTest = gui_testing::GuiTest;

// The test's own bus has no tray watcher and no notification server: the host must cope.
TEST_F(TrayHostGuiTest, IconLifecycleWithoutATrayOrNotificationServer) {
    AppIndicatorHost host("orbelin-test");
    platform::ui::Menu menu;
    menu.addItem(40001, "Open");
    // The menu's widget is handed to the host before any icon exists.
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
    // Modify changes the tip of the icon that exists for window 3 and id 0, so it succeeds.
    EXPECT_TRUE(host.notify(NotifyAction::modify, data));

    NotifyIconData balloon;
    balloon.window = 3;
    balloon.flags = NIF_INFO;
    balloon.infoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME;
    balloon.info = "You won!";
    // This balloon sets only NIF_INFO, and its result is ignored because no server can take it.
    host.notify(NotifyAction::modify, balloon);  // no server: refused, never thrown
    // A refused balloon must leave the icon in place.
    EXPECT_TRUE(host.hasIcon(3, 0));

    EXPECT_TRUE(host.notify(NotifyAction::remove, data));
    EXPECT_FALSE(host.hasIcon(3, 0));
    // Once the key is removed, both modify and a second remove find nothing and return false.
    EXPECT_FALSE(host.notify(NotifyAction::modify, data));
    EXPECT_FALSE(host.notify(NotifyAction::remove, data));
}

}  // namespace

namespace {

using platform::ui::Message;
using platform::ui::MessageQueue;

// Without a StatusNotifier watcher the icons use the XEmbed tray, which reports clicks: the owner
// window gets its callback message with the button's message, as the popover expects.
TEST_F(TrayHostGuiTest, XEmbedIconsReportClicksToTheirWindow) {
    std::vector<Message> received;
    // The handler collects what the queue delivers; posted messages arrive only when the queue is
    // drained.
    const auto window = MessageQueue::main().addWindow([&](const Message& msg) { received.push_back(msg); });
    StatusIconHost host;
    NotifyIconData data;
    data.window = window;
    data.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.callbackMessage = 2025;
    data.icon = "dialog-information";
    data.tip = "Orbelin is enabled";
    ASSERT_TRUE(host.notify(NotifyAction::add, data));
    EXPECT_FALSE(host.notify(NotifyAction::add, data));
    // The tooltip read back is the tip text from the add.
    EXPECT_EQ(host.tooltip(window, 0), "Orbelin is enabled");
    data.tip = "Orbelin is paused";
    EXPECT_TRUE(host.notify(NotifyAction::modify, data));
    EXPECT_EQ(host.tooltip(window, 0), "Orbelin is paused");

    // Buttons 1 and 3 become WM_LBUTTONDOWN and WM_RBUTTONDOWN in lParam, as the checks below
    // show.
    host.click(window, 0, 1);
    host.click(window, 0, 3);
    // Delivers the two posted callback messages; without this, received would still be empty.
    MessageQueue::main().drain();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, 2025u);
    // wParam carries the icon id, 0 here.
    EXPECT_EQ(received[0].wParam, 0u);
    EXPECT_EQ(received[0].lParam, platform::ui::WM_LBUTTONDOWN);
    EXPECT_EQ(received[1].lParam, platform::ui::WM_RBUTTONDOWN);

    // The test display runs no tray: the popover must not hide where nothing brings it back.
    EXPECT_FALSE(host.hasTray());
    EXPECT_FALSE(xembedTrayPresent());

    EXPECT_TRUE(host.notify(NotifyAction::remove, data));
    EXPECT_FALSE(host.hasIcon(window, 0));
    // The handler captures received by reference, so the window is removed before received goes
    // out of scope.
    MessageQueue::main().removeWindow(window);
}

// A notification server on the session bus that records what it is asked to show.
class NotificationServer {
  public:
    // The application name, summary and body of one Notify call, in the order they were received.
    struct Shown {
        std::string application;
        std::string summary;
        std::string body;
    };

    // Registers an interface with four methods, and onCall as its only method handler, with this
    // as user data.
    NotificationServer()
        : service_(
              "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "<node><interface name='org.freedesktop.Notifications'>"
              "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
              "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
              "direction='out'/>"
              "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
              "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
              "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
              "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
              "direction='in'/>"
              "<arg type='u' direction='out'/></method>"
              "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
              "</interface></node>",
              GDBusInterfaceVTable{&NotificationServer::onCall, nullptr, nullptr, {}}, this) {}
    // Tests wait on this before calling, so the name is served by the time notify runs.
    bool ready() const { return service_.ready(); }
    // Returns a copy taken under the lock, so the caller never reads the vector while onCall
    // appends to it.
    std::vector<Shown> shownNow() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown;
    }

  public:
    std::vector<Shown> shown;

  private:
    // Dispatches by method name on the service's own thread and always sends a reply, so no caller
    // is left waiting.
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<NotificationServer*>(data);
        const std::string name = method;
        if (name == "GetCapabilities") {
            const gchar* none[] = {"body", nullptr};
            // One capability, which matches the single-entry string array in the GetCapabilities
            // signature.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
        } else if (name == "GetServerInformation") {
            // Four strings, one for each of GetServerInformation's four out arguments.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", "test", "test", "1", "1.2"));
        } else if (name == "Notify") {
            const gchar* application = nullptr;
            const gchar* summary = nullptr;
            const gchar* body = nullptr;
            // Each &s borrows a string from parameters, and each nullptr skips the id, the
            // actions, the hints and the timeout; the borrowed pointers are copied into
            // std::string before the call returns.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &application, nullptr, nullptr, &summary,
                          &body, nullptr, nullptr, nullptr);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->shown.push_back({application, summary, body});
            // Every notification is given the id 1.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else {
            // CloseNotification and any other method get an empty reply.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Guards shown between onCall's thread and the test thread.
    std::mutex mutex_;
    // Last: it serves until it goes (a connection and thread of its own, so the main thread may
    // wait for its answers).
    gui_testing::BusService service_;
};

// The host gets the program's bus id and its display name; a balloon must carry the display name
// as both application and summary, and the info text as its body.
TEST_F(TrayHostGuiTest, BalloonsNameTheProgramAsTheirSender) {
    NotificationServer server;
    ASSERT_TRUE(waitFor([&] { return server.ready(); }));
    // As the popover makes its host: the program's id for the bus, its name for the user.
    auto desktop = std::make_shared<DesktopTrayHost>("orbelin", "Orbelin", nullptr);
    const auto window = MessageQueue::main().addWindow([](const Message&) {});
    NotifyIconData icon;
    icon.window = window;
    icon.flags = NIF_ICON | NIF_TIP;
    icon.icon = "dialog-information";
    // The icon is added first because the balloon is sent as a modify of that icon.
    ASSERT_TRUE(desktop->notify(NotifyAction::add, icon));
    NotifyIconData balloon;
    balloon.window = window;
    balloon.flags = NIF_INFO;
    balloon.info = "Orbelin is still running in the background.";
    EXPECT_TRUE(desktop->notify(NotifyAction::modify, balloon));
    // Read right after notify returns, so the server must already have received the call.
    const auto shown = server.shownNow();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front().application, "Orbelin");
    EXPECT_EQ(shown.front().summary, "Orbelin");
    EXPECT_EQ(shown.front().body, balloon.info);
    // The icon is removed before its window, so no icon outlives its owner.
    desktop->notify(NotifyAction::remove, icon);
    MessageQueue::main().removeWindow(window);
}

}  // namespace
