// The popover's menu as a StatusNotifier host shows it: the host draws the menu itself from what
// the program exports (com.canonical.dbusmenu), so the items must be brought up to date when the
// host says it is about to show them. A fake watcher and host on a bus of the test's own.

#include "tests/gui/BusService.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPopover.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace popover_testing;

// org.kde.StatusNotifierWatcher with a registered host; on request it opens the menu of the item
// registered last as a host does (AboutToShow on the root, then GetLayout) and keeps the labels.
class FakeStatusNotifierHost {
  public:
    FakeStatusNotifierHost()
        : service_("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "<node><interface name='org.kde.StatusNotifierWatcher'>"
                   "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
                   "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
                   "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
                   "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
                   "<property name='ProtocolVersion' type='i' access='read'/>"
                   "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
                   "</interface></node>",
                   GDBusInterfaceVTable{
                       &FakeStatusNotifierHost::onCall, &FakeStatusNotifierHost::onProperty, nullptr, {}},
                   this) {}
    bool ready() const { return service_.ready(); }
    bool itemRegistered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !item_.empty();
    }
    // Opens the menu on the host's thread; labels() answers once it is read.
    void openMenu() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            labels_.reset();
        }
        service_.invoke([this] { readMenu(); });
    }
    std::optional<std::vector<std::string>> labels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return labels_;
    }

  private:
    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeStatusNotifierHost*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard<std::mutex> lock(self->mutex_);
            // An item names its object path (then the sender is its bus name) or its bus name.
            self->itemName_ = service && service[0] == '/' ? sender : service;
            self->item_ = service && service[0] == '/' ? service : "/StatusNotifierItem";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer) {
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    // Each call may take as long as the test waits for the labels: on a loaded machine the item's
    // answer can take seconds.
    void readMenu() {
        constexpr int kCallMs = 15000;
        std::string name;
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            name = itemName_;
            path = item_;
        }
        std::vector<std::string> found;
        GDBusConnection* bus = service_.connection();
        GVariant* menu = g_dbus_connection_call_sync(
            bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
        if (menu) {
            GVariant* value = nullptr;
            g_variant_get(menu, "(v)", &value);
            const std::string menuPath = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
            g_variant_unref(menu);
            GVariant* shown = g_dbus_connection_call_sync(
                bus, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "AboutToShow",
                g_variant_new("(i)", 0), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
            if (shown) g_variant_unref(shown);
            const gchar* const allProperties[] = {nullptr};
            GVariant* layout =
                g_dbus_connection_call_sync(bus, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                            "GetLayout", g_variant_new("(ii^as)", 0, 1, allProperties),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
            if (layout) {
                GVariant* root = g_variant_get_child_value(layout, 1);
                GVariant* children = g_variant_get_child_value(root, 2);
                for (gsize i = 0; i < g_variant_n_children(children); ++i) {
                    GVariant* boxed = g_variant_get_child_value(children, i);
                    GVariant* child = g_variant_get_variant(boxed);
                    GVariant* properties = g_variant_get_child_value(child, 1);
                    const gchar* label = nullptr;
                    if (g_variant_lookup(properties, "label", "&s", &label)) found.emplace_back(label);
                    g_variant_unref(properties);
                    g_variant_unref(child);
                    g_variant_unref(boxed);
                }
                g_variant_unref(children);
                g_variant_unref(root);
                g_variant_unref(layout);
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        labels_ = found;
    }

    std::mutex mutex_;
    std::string itemName_;
    std::string item_;
    std::optional<std::vector<std::string>> labels_;
    // Last: it serves until it goes, and the above must outlive its calls.
    gui_testing::BusService service_;
};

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
