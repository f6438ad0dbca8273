#pragma once
// The popover's context menu, opened from the page's menu button and, as the desktop's menu of
// the tray icon, from the icon itself. Its items send WM_COMMAND with their id to the owner
// window. Main thread only.

#include "platform/ui/Messages.h"
#include "platform/ui/Screen.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace common {
class TolvaneNode;
class IStartupHandler;
}  // namespace common

namespace app {

class ConfigurationProvider;
class Settings;

inline constexpr unsigned ID_ABOUT = 40004;
inline constexpr unsigned ID_CPU_USAGE = 40007;
inline constexpr unsigned ID_GPU_USAGE = 40008;
inline constexpr unsigned ID_MEMORY_USAGE = 40009;
inline constexpr unsigned ID_BANDWIDTH_USAGE = 40010;
inline constexpr unsigned ID_ONBOARDING = 40011;
inline constexpr unsigned ID_FAQ = 40012;
inline constexpr unsigned ID_LICENSE = 40013;
inline constexpr unsigned ID_PRIVACY = 40014;
inline constexpr unsigned ID_BUG_REPORT = 40016;
inline constexpr unsigned ID_CONTACT_US = 40017;
inline constexpr unsigned ID_RUN_AT_STARTUP = 40018;
inline constexpr unsigned ID_SHOW_NOTIFICATION = 40019;
inline constexpr unsigned ID_NODE_UNAVAILABLE = 40020;
inline constexpr unsigned ID_NODE_AVAILABLE = 40021;
inline constexpr unsigned ID_SHOW_DASHBOARD = 40101;
inline constexpr unsigned ID_PAUSE = 40102;
inline constexpr unsigned ID_OPEN = 40103;
inline constexpr unsigned ID_QUIT = 40105;

// Where a hidden popover goes: the tray brings it back, or the taskbar lists it (no tray), or it
// is withdrawn (neither: a bare X server, Wayland alone), where starting the program again shows it.
enum class HiddenTo { tray, taskbar, nowhere };
// The first item's text while the popover is shown: what choosing it does there.
std::string FormatHideItem(HiddenTo place);

// A point and the monitors' rectangles in screen coordinates.
using MenuPoint = platform::ui::Point;
struct MonitorArea {
    int left = 0, top = 0, right = 0, bottom = 0;  // the monitor
    int workLeft = 0, workRight = 0;               // its work area's horizontal extent
};

// Where the menu opens for a cursor at `cursor`: unchanged on a monitor, else its horizontal
// coordinate clamped into the work area of the nearest monitor.
MenuPoint placeMenu(MenuPoint cursor, const std::vector<MonitorArea>& monitors);

class TrayMenu {
  public:
    // What an item shows, for the callers that read the menu back (tests).
    struct ItemState {
        std::string text;
        bool enabled = true;
    };

    TrayMenu(std::shared_ptr<ConfigurationProvider> provider, std::shared_ptr<Settings> settings,
             std::shared_ptr<common::TolvaneNode> node,
             std::shared_ptr<common::IStartupHandler> startupHandler);
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // The window that receives the commands.
    void setOwner(platform::ui::WindowId owner) { owner_ = owner; }
    // The owner's window, which the menu opens from where pop-ups need a parent (Wayland alone).
    void setParent(GtkWidget* window) { parent_ = window; }
    // Where choosing the first item puts the shown popover (the tray when not told).
    void setHidePlace(std::function<HiddenTo()> place) { hidePlace_ = std::move(place); }
    platform::ui::WindowId owner() const { return owner_; }

    // Refreshes the items for the owner's visibility and opens the main pop-up at `at` (a click
    // whose place is known), else at the cursor.
    void show(platform::ui::WindowId owner, bool visible, std::optional<MenuPoint> at = std::nullopt);
    // Every changing text and state, start at login included; runs again whenever the desktop
    // itself opens the main pop-up (the tray icon's menu), and when a StatusNotifier host, which
    // draws that menu itself, is about to show it.
    void refresh(bool visible);
    // What follows the owner and the node (the open, pause and notification items) between two
    // openings, without asking the start-at-login handler.
    void refreshStates(bool visible);

    // Whether the main pop-up is on show (opened by show).
    bool isOpen() const;

    // The main pop-up (the desktop's menu of the tray icon).
    GtkWidget* widget() const { return main_; }

    // Found anywhere in the menu tree; nothing when the menu has no item with that id.
    std::optional<ItemState> item(unsigned commandId) const;
    std::optional<ItemState> resourceUsage() const;
    // The ids of the "Resource usage" pop-up, in order.
    std::vector<unsigned> resourceUsageIds() const;
    // What choosing the item does; false for a missing or disabled item.
    bool activate(unsigned commandId);

  private:
    void build();
    GtkWidget* addItem(GtkWidget* menu, unsigned commandId, const std::string& text);
    GtkWidget* addSubmenu(GtkWidget* menu, const std::string& text, GtkWidget* submenu);
    GtkWidget* find(unsigned commandId) const;
    std::string pauseText() const;
    std::string startupText() const;
    std::string notificationText() const;
    static void onMainMapped(GtkWidget* menu, TrayMenu* self);

    std::shared_ptr<ConfigurationProvider> provider_;
    std::shared_ptr<Settings> settings_;
    std::shared_ptr<common::TolvaneNode> node_;
    std::shared_ptr<common::IStartupHandler> startupHandler_;
    GtkWidget* bar_ = nullptr;
    GtkWidget* main_ = nullptr;
    GtkWidget* resourceUsage_ = nullptr;
    GtkWidget* help_ = nullptr;
    GtkWidget* resourceUsageItem_ = nullptr;
    platform::ui::WindowId owner_ = 0;
    GtkWidget* parent_ = nullptr;
    std::function<HiddenTo()> hidePlace_;
    bool visible_ = true;
    // Set by show, which refreshed the items just before the pop-up maps.
    bool refreshedForShow_ = false;
};

}  // namespace app
