#include "platform/tray/StatusIconHost.h"

#include "platform/tray/DesktopTray.h"
#include "platform/ui/DisplayBackend.h"
#include "platform/ui/MessageQueue.h"

#include <gtk/gtk.h>

#include <vector>

// GtkStatusIcon is the toolkit's one client of the XEmbed tray protocol; it is deprecated only
// in favour of StatusNotifier items, which this host stands in for where no watcher runs.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::tray {

StatusIconHost::StatusIconHost()
    : trayEnd_([this] {
          std::vector<GtkStatusIcon*> icons;
          for (const auto& [key, item] : items())
              if (GTK_IS_STATUS_ICON(item.icon)) icons.push_back(GTK_STATUS_ICON(item.icon));
          return icons;
      }) {}

bool StatusIconHost::hasTray() const {
    return xembedTrayPresent();
}

std::string StatusIconHost::tooltip(platform::ui::WindowId window, unsigned id) const {
    const Item* item = find(window, id);
    if (!item || !GTK_IS_STATUS_ICON(item->icon)) return {};
    gchar* text = gtk_status_icon_get_tooltip_text(GTK_STATUS_ICON(item->icon));
    std::string tip = text ? text : "";
    g_free(text);
    return tip;
}

GObject* StatusIconHost::createIcon(const NotifyIconData& data) {
    // No XEmbed tray without an X server (the toolkit's icon would have no window to draw in):
    // the entry only carries the balloons then.
    if (!platform::ui::x11DisplayOpen()) return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    // Never renamed: gtk_status_icon_set_name unrealizes and maps the icon again while the tray
    // embeds it, which breaks the toolkit's map bookkeeping (a Gdk-CRITICAL).
    GtkStatusIcon* icon = gtk_status_icon_new();
    if (data.icon.empty()) gtk_status_icon_set_from_icon_name(icon, "application-x-executable");
    g_signal_connect(icon, "activate", G_CALLBACK(&StatusIconHost::onActivate), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(&StatusIconHost::onPopupMenu), this);
    g_signal_connect(icon, "notify::embedded",
                     G_CALLBACK(+[](GtkStatusIcon* embedded, GParamSpec*, StatusIconHost* self) {
                         if (gtk_status_icon_is_embedded(embedded)) self->trayEnd_.embedded(embedded);
                         if (self->embeddedChanged_) self->embeddedChanged_();
                     }),
                     this);
    return G_OBJECT(icon);
}

void StatusIconHost::setIcon(GObject* icon, const std::string& image) {
    if (!GTK_IS_STATUS_ICON(icon)) return;
    if (g_path_is_absolute(image.c_str()))
        gtk_status_icon_set_from_file(GTK_STATUS_ICON(icon), image.c_str());
    else
        gtk_status_icon_set_from_icon_name(GTK_STATUS_ICON(icon), image.c_str());
}

void StatusIconHost::setTip(GObject* icon, const std::string& tip) {
    if (!GTK_IS_STATUS_ICON(icon)) return;
    gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(icon), tip.c_str());
    gtk_status_icon_set_title(GTK_STATUS_ICON(icon), tip.c_str());
}

void StatusIconHost::removeIcon(GObject* icon) {
    if (!GTK_IS_STATUS_ICON(icon)) return;
    gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), FALSE);
}

void StatusIconHost::post(GtkStatusIcon* icon, long buttonMessage) {
    const Item* item = find(G_OBJECT(icon));
    if (!item || item->data.callbackMessage == 0) return;
    // The click was on the icon, wherever the tray put the event's own coordinates.
    lastClick_.reset();
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr) && area.width > 0 && area.height > 0)
        lastClick_ = platform::ui::Point{area.x + area.width / 2, area.y + area.height / 2};
    platform::ui::MessageQueue::main().post(item->data.window, item->data.callbackMessage, item->data.id,
                                            buttonMessage);
}

void StatusIconHost::onActivate(GtkStatusIcon* icon, StatusIconHost* self) {
    self->post(icon, platform::ui::WM_LBUTTONDOWN);
}

void StatusIconHost::onPopupMenu(GtkStatusIcon* icon, unsigned, unsigned, StatusIconHost* self) {
    self->post(icon, platform::ui::WM_RBUTTONDOWN);
}

void StatusIconHost::click(platform::ui::WindowId window, unsigned id, int button) {
    const Item* item = find(window, id);
    if (!item || !GTK_IS_STATUS_ICON(item->icon)) return;
    if (button == 1)
        g_signal_emit_by_name(item->icon, "activate");
    else
        g_signal_emit_by_name(item->icon, "popup-menu", static_cast<guint>(button), GDK_CURRENT_TIME);
}

}  // namespace platform::tray

G_GNUC_END_IGNORE_DEPRECATIONS
