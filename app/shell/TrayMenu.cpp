/*
 * Builds one GTK menu tree: a menu bar whose single "Main" item opens the main pop-up, which holds
 * the command items and the "Resource usage" and help pop-ups. Each command item carries its id as
 * object data; choosing it posts WM_COMMAND with that id to the owner window through the main
 * message queue. refresh and refreshStates rewrite the labels and sensitivity from the settings,
 * the start-at-login handler and the node, and show runs them before opening the pop-up at a place
 * chosen from the display backend, the parent window and the cursor. A "map" handler refreshes
 * again when the desktop opens the pop-up itself, outside show.
 */
#include "app/shell/TrayMenu.h"

#include "app/core/ConfigurationProvider.h"
#include "app/core/Settings.h"
#include "common/IStartupHandler.h"
#include "common/TolvaneNode.h"
#include "platform/log/Log.h"
#include "platform/ui/DisplayBackend.h"
#include "platform/ui/MessageQueue.h"
#include "utils/Text.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <climits>

namespace app {

namespace {

// The object-data key under which addItem stores each item's command id; the activate handler,
// find and resourceUsageIds read it back.
const char* const kCommandKey = "orbelin-command";

// With no provider the name is empty, so a label such as "Quit {}" comes out as "Quit ".
std::string nameOf(const ConfigurationProvider* provider) {
    return provider ? utils::toUtf8(provider->getProductNameW()) : std::string();
}

// Squared distance from the point to the nearest pixel of the monitor, whose right and bottom
// edges are exclusive; zero inside. Example: monitor 0..1920 by 0..1080, point (2000, 500): dx =
// 2000 - 1919 = 81, dy = 0, result 6561.
std::int64_t distanceSquared(MenuPoint point, const MonitorArea& monitor) {
    const std::int64_t dx = point.x < monitor.left     ? monitor.left - point.x
                            : point.x >= monitor.right ? point.x - (monitor.right - 1)
                                                       : 0;
    const std::int64_t dy = point.y < monitor.top       ? monitor.top - point.y
                            : point.y >= monitor.bottom ? point.y - (monitor.bottom - 1)
                                                        : 0;
    return dx * dx + dy * dy;
}

// Null when there is no display or no seat; every caller then falls back to a pointerless path.
GdkDevice* defaultPointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Right and bottom are stored as exclusive ends (x + width), matching distanceSquared; only the
// work area's horizontal extent is kept, as placeMenu clamps x alone.
std::vector<MonitorArea> currentMonitors() {
    std::vector<MonitorArea> monitors;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        GdkRectangle work;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        monitors.push_back({geometry.x, geometry.y, geometry.x + geometry.width, geometry.y + geometry.height,
                            work.x, work.x + work.width});
    }
    return monitors;
}

// Nothing without a pointer device; the position is in screen coordinates.
std::optional<MenuPoint> cursorPosition() {
    GdkDevice* pointer = defaultPointer();
    if (!pointer) return std::nullopt;
    MenuPoint point;
    gdk_device_get_position(pointer, nullptr, &point.x, &point.y);
    return point;
}

// The event that opens the menu: the one being handled (a click on the tray icon), else, for a
// page's call, which arrives outside any event, the pointer's last press as the server timed it,
// so that the menu's grab is made for that click. `window` is the one the menu opens from.
GdkEvent* menuTrigger(GdkWindow* window) {
    // The current event is a copy, and the synthesized one below is a new event; show frees
    // whichever it gets.
    if (GdkEvent* current = gtk_get_current_event()) return current;
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = defaultPointer();
    if (!pointer || !window) return nullptr;
    // The event keeps its own reference on the window.
    GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    // GDK_CURRENT_TIME unless an X11 display can give the time of the user's last interaction.
    event->button.time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) event->button.time = gdk_x11_display_get_user_time(display);
#endif
    event->button.button = GDK_BUTTON_PRIMARY;
    gdk_event_set_device(event, pointer);
    return event;
}

}  // namespace

// tray falls through to the text after the switch, which also serves any value outside the three
// cases.
std::string FormatHideItem(HiddenTo place) {
    switch (place) {
        case HiddenTo::tray:
            break;
        case HiddenTo::taskbar:
            return "Minimize to Taskbar";
        case HiddenTo::nowhere:
            return "Hide Window";
    }
    return "Minimize to System Tray";
}

// The first monitor that contains the point returns it unchanged; the strict comparison keeps the
// earliest of equally near monitors; an empty list leaves the point as it is.
MenuPoint placeMenu(MenuPoint cursor, const std::vector<MonitorArea>& monitors) {
    const MonitorArea* nearest = nullptr;
    std::int64_t best = INT64_MAX;
    for (const auto& monitor : monitors) {
        const std::int64_t distance = distanceSquared(cursor, monitor);
        if (distance == 0) return cursor;
        if (distance < best) {
            best = distance;
            nearest = &monitor;
        }
    }
    // std::max keeps the clamp's bounds ordered even for a work area whose right edge is not past
    // its left. Example: nearest work area 0..1920, cursor x 2000 becomes 1920; y is never
    // changed.
    if (nearest)
        cursor.x = std::clamp(cursor.x, nearest->workLeft, std::max(nearest->workLeft, nearest->workRight));
    return cursor;
}

// Builds the whole tree at once; any of the four shared pointers may be null, and the text and
// state helpers then take the off, empty or disabled choice.
TrayMenu::TrayMenu(std::shared_ptr<ConfigurationProvider> provider, std::shared_ptr<Settings> settings,
                   std::shared_ptr<common::TolvaneNode> node,
                   std::shared_ptr<common::IStartupHandler> startupHandler)
    : provider_(std::move(provider)),
      settings_(std::move(settings)),
      node_(std::move(node)),
      startupHandler_(std::move(startupHandler)) {
    build();
}

TrayMenu::~TrayMenu() {
    // The pop-ups belong to their items, the items to the menus above them: destroying the bar
    // destroys the tree; the references taken at the build keep each pointer valid until here.
    if (main_) g_signal_handlers_disconnect_by_data(main_, this);
    // Each of the four was sunk at build, so the unref releases the reference the build took after
    // its destruction.
    for (GtkWidget* menu : {help_, resourceUsage_, main_, bar_}) {
        if (!menu) continue;
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
}

// ref_sink turns each new menu's floating reference into one this object holds until the
// destructor.
void TrayMenu::build() {
    const std::string name = nameOf(provider_.get());
    const std::string version = provider_ ? utils::toUtf8(provider_->getVersionW()) : std::string();

    bar_ = gtk_menu_bar_new();
    g_object_ref_sink(bar_);
    main_ = gtk_menu_new();
    g_object_ref_sink(main_);
    resourceUsage_ = gtk_menu_new();
    g_object_ref_sink(resourceUsage_);
    help_ = gtk_menu_new();
    g_object_ref_sink(help_);

    // A placeholder label; refreshStates rewrites it to the open or hide text on the first
    // refresh.
    addItem(main_, ID_OPEN, "Minimize to System Tray");
    gtk_menu_shell_append(GTK_MENU_SHELL(main_), gtk_separator_menu_item_new());
    addItem(main_, ID_ABOUT, fmt::format("About {} ({})", name, version));

    addItem(resourceUsage_, ID_CPU_USAGE, "CPU usage");
    // The GPU item is decided once, at build; a later change in the settings does not add or
    // remove it.
    if (settings_ && settings_->isGraphicsCardInstalled()) addItem(resourceUsage_, ID_GPU_USAGE, "GPU usage");
    addItem(resourceUsage_, ID_MEMORY_USAGE, "Memory usage");
    addItem(resourceUsage_, ID_BANDWIDTH_USAGE, "Bandwidth usage");
    // Kept so that refreshStates can enable or disable the whole "Resource usage" pop-up with one
    // call.
    resourceUsageItem_ = addSubmenu(main_, "Resource usage", resourceUsage_);

    addItem(help_, ID_LICENSE, "License agreement");
    addItem(help_, ID_PRIVACY, "Privacy policy");
    addItem(help_, ID_BUG_REPORT, "Bug report");
    addItem(help_, ID_CONTACT_US, "Contact us");
    addItem(help_, ID_FAQ, "FAQ");
    addSubmenu(main_, fmt::format("{} help", name), help_);

    gtk_menu_shell_append(GTK_MENU_SHELL(main_), gtk_separator_menu_item_new());
    // These labels follow the state at build time until the first refresh.
    addItem(main_, ID_PAUSE, pauseText());
    addItem(main_, ID_RUN_AT_STARTUP, startupText());
    addItem(main_, ID_SHOW_NOTIFICATION, notificationText());
    addItem(main_, ID_QUIT, fmt::format("Quit {}", name));

    // The bar holds the main pop-up as its only item, "Main".
    GtkWidget* mainItem = gtk_menu_item_new_with_label("Main");
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(mainItem), main_);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar_), mainItem);
    gtk_widget_show_all(bar_);
    gtk_widget_show_all(main_);
    // Connected last, after the pop-up is shown, for the desktop's own openings of it.
    g_signal_connect(main_, "map", G_CALLBACK(&TrayMenu::onMainMapped), this);
}

// The id is stored as a pointer, so find can tell it from no data only when it is nonzero; every
// ID_ constant is. The activate handler posts nothing while no owner is set (owner_ is 0).
GtkWidget* TrayMenu::addItem(GtkWidget* menu, unsigned commandId, const std::string& text) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_object_set_data(G_OBJECT(item), kCommandKey, GUINT_TO_POINTER(commandId));
    g_signal_connect(
        item, "activate", G_CALLBACK(+[](GtkMenuItem* menuItem, TrayMenu* self) {
            const unsigned id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(menuItem), kCommandKey));
            if (self->owner_)
                platform::ui::MessageQueue::main().post(self->owner_, platform::ui::WM_COMMAND, id, 0);
        }),
        this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

GtkWidget* TrayMenu::addSubmenu(GtkWidget* menu, const std::string& text, GtkWidget* submenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// "Unpause <name>" while the settings report stopped, else "Pause <name>"; with no settings it is
// always "Pause".
std::string TrayMenu::pauseText() const {
    const bool stopped = settings_ && settings_->isStopped();
    return (stopped ? "Unpause " : "Pause ") + nameOf(provider_.get());
}

std::string TrayMenu::startupText() const {
    const bool enabled = startupHandler_ && startupHandler_->isEnabled();
    return std::string(enabled ? "Don\u2019t run" : "Run") + " at startup";
}

std::string TrayMenu::notificationText() const {
    const bool on = settings_ && settings_->getBgNotif();
    return std::string(on ? "Don't show" : "Show") + " notification";
}

// refreshStates plus the start-at-login label, the only one that queries the startup handler.
void TrayMenu::refresh(bool visible) {
    refreshStates(visible);
    if (GtkWidget* startup = find(ID_RUN_AT_STARTUP))
        gtk_menu_item_set_label(GTK_MENU_ITEM(startup), startupText().c_str());
}

// visible_ is kept for onMainMapped. The first item reads "Open <name>" while the owner is hidden,
// else the hide text for where hidePlace_ says the window goes (tray when unset). With no node, or
// an unavailable one, "Resource usage" and pause are disabled.
void TrayMenu::refreshStates(bool visible) {
    visible_ = visible;
    const bool available = node_ && node_->isAvailable();
    if (GtkWidget* open = find(ID_OPEN))
        gtk_menu_item_set_label(GTK_MENU_ITEM(open),
                                (visible ? FormatHideItem(hidePlace_ ? hidePlace_() : HiddenTo::tray)
                                         : "Open " + nameOf(provider_.get()))
                                    .c_str());
    if (resourceUsageItem_) gtk_widget_set_sensitive(resourceUsageItem_, available);
    if (GtkWidget* pause = find(ID_PAUSE)) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(pause), pauseText().c_str());
        gtk_widget_set_sensitive(pause, available);
    }
    if (GtkWidget* notification = find(ID_SHOW_NOTIFICATION))
        gtk_menu_item_set_label(GTK_MENU_ITEM(notification), notificationText().c_str());
}

// Sets the owner first, so the items post to the window this opening is for.
void TrayMenu::show(platform::ui::WindowId owner, bool visible, std::optional<MenuPoint> at) {
    owner_ = owner;
    refresh(visible);
    refreshedForShow_ = true;
    // Without an X server a pop-up opens from a window of its own program, never from the screen.
    const bool x11 = platform::ui::x11DisplayOpen();
    // On X11 the menu opens from the root window at screen coordinates; otherwise only from the
    // owner's window, and only while it is mapped.
    GdkWindow* parent =
        !x11 && parent_ && gtk_widget_get_mapped(parent_) ? gtk_widget_get_window(parent_) : nullptr;
    GdkWindow* root = x11 ? gdk_get_default_root_window() : nullptr;
    // An explicit place wins over the pointer's position.
    const std::optional<MenuPoint> cursor = at ? at : cursorPosition();
    // With neither a root nor a usable parent the trigger is null and the pop-up opens without an
    // event.
    GdkEvent* trigger = menuTrigger(x11 ? root : parent);
    if (parent) {
        // The compositor places it, kept on the screen; the pointer is known inside the parent only.
        gint x = 0;
        gint y = 0;
        // Coordinates relative to the parent window; (0, 0) when no pointer is found.
        if (GdkDevice* pointer = defaultPointer())
            gdk_window_get_device_position(parent, pointer, &x, &y, nullptr);
        const GdkRectangle rect{x, y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(main_), parent, &rect, GDK_GRAVITY_SOUTH, GDK_GRAVITY_NORTH, trigger);
    } else if (!root || !cursor) {
        gtk_menu_popup_at_pointer(GTK_MENU(main_), trigger);
    } else {
        // Example: cursor (2000, 500) beyond a single monitor with work area 0..1920 gives a 1x1
        // rectangle at (1920, 500).
        const MenuPoint placed = placeMenu(*cursor, currentMonitors());
        const GdkRectangle rect{placed.x, placed.y, 1, 1};
        // Centred on the point, as the menu opens from the icon or the page's button.
        gtk_menu_popup_at_rect(GTK_MENU(main_), root, &rect, GDK_GRAVITY_SOUTH, GDK_GRAVITY_NORTH, trigger);
    }
    // Only a map that happens inside the pop-up calls above finds the flag set, so onMainMapped
    // skips a second refresh there.
    refreshedForShow_ = false;
    if (trigger) gdk_event_free(trigger);
}

// Reuses the visibility given to the last refresh, since the desktop's opening carries none.
void TrayMenu::onMainMapped(GtkWidget*, TrayMenu* self) {
    // The desktop's own opening of the tray icon's menu.
    if (!self->refreshedForShow_) self->refresh(self->visible_);
}

bool TrayMenu::isOpen() const {
    return main_ && gtk_widget_get_mapped(main_);
}

// Searches main, then "Resource usage", then help, direct children only; separators and submenu
// items carry no id and are skipped. The first match wins.
GtkWidget* TrayMenu::find(unsigned commandId) const {
    for (GtkWidget* menu : {main_, resourceUsage_, help_}) {
        if (!menu) continue;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        GtkWidget* found = nullptr;
        for (GList* it = children; it && !found; it = it->next) {
            GtkWidget* child = GTK_WIDGET(it->data);
            if (g_object_get_data(G_OBJECT(child), kCommandKey) &&
                GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(child), kCommandKey)) == commandId)
                found = child;
        }
        g_list_free(children);
        if (found) return found;
    }
    return nullptr;
}

// The label is copied into the returned state, so it stays valid after later refreshes.
std::optional<TrayMenu::ItemState> TrayMenu::item(unsigned commandId) const {
    GtkWidget* widget = find(commandId);
    if (!widget) return std::nullopt;
    return ItemState{gtk_menu_item_get_label(GTK_MENU_ITEM(widget)),
                     gtk_widget_get_sensitive(widget) != FALSE};
}

std::optional<TrayMenu::ItemState> TrayMenu::resourceUsage() const {
    if (!resourceUsageItem_) return std::nullopt;
    return ItemState{gtk_menu_item_get_label(GTK_MENU_ITEM(resourceUsageItem_)),
                     gtk_widget_get_sensitive(resourceUsageItem_) != FALSE};
}

// In append order; every child here was added by addItem, so each has an id.
std::vector<unsigned> TrayMenu::resourceUsageIds() const {
    std::vector<unsigned> ids;
    GList* children = gtk_container_get_children(GTK_CONTAINER(resourceUsage_));
    for (GList* it = children; it; it = it->next)
        ids.push_back(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it->data), kCommandKey)));
    g_list_free(children);
    return ids;
}

// Uses the item's effective sensitivity, not only its own flag; activation runs the same handler a
// click does, posting WM_COMMAND to the owner.
bool TrayMenu::activate(unsigned commandId) {
    GtkWidget* widget = find(commandId);
    if (!widget || !gtk_widget_is_sensitive(widget)) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
    return true;
}

}  // namespace app
