#include "platform/tray/StatusIconHost.h"

#include "platform/tray/Balloon.h"
#include "platform/tray/DesktopTray.h"
#include "platform/ui/MessageQueue.h"

#include <gtk/gtk.h>

// GtkStatusIcon is the toolkit's one client of the XEmbed tray protocol; it is deprecated only
// in favour of StatusNotifier items, which this host stands in for where no watcher runs.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace platform::tray {

StatusIconHost::StatusIconHost() = default;

StatusIconHost::~StatusIconHost() {
    for (auto& [key, item] : items_) {
        g_signal_handlers_disconnect_by_data(item.icon, this);
        g_object_unref(item.icon);
    }
}

bool StatusIconHost::hasTray() const {
    return xembedTrayPresent();
}

bool StatusIconHost::hasIcon(platform::ui::WindowId window, unsigned id) const {
    return items_.count({window, id}) != 0;
}

std::string StatusIconHost::tooltip(platform::ui::WindowId window, unsigned id) const {
    const auto it = items_.find({window, id});
    if (it == items_.end()) return {};
    gchar* text = gtk_status_icon_get_tooltip_text(it->second.icon);
    std::string tip = text ? text : "";
    g_free(text);
    return tip;
}

void StatusIconHost::apply(Item& item, const NotifyIconData& data) {
    if ((data.flags & NIF_ICON) && !data.icon.empty()) {
        if (g_path_is_absolute(data.icon.c_str()))
            gtk_status_icon_set_from_file(item.icon, data.icon.c_str());
        else
            gtk_status_icon_set_from_icon_name(item.icon, data.icon.c_str());
        item.data.icon = data.icon;
    }
    if (data.flags & NIF_TIP) {
        gtk_status_icon_set_tooltip_text(item.icon, data.tip.c_str());
        gtk_status_icon_set_title(item.icon, data.tip.c_str());
        item.data.tip = data.tip;
    }
    if (data.flags & NIF_MESSAGE) item.data.callbackMessage = data.callbackMessage;
}

bool StatusIconHost::notify(NotifyAction action, const NotifyIconData& data) {
    const auto key = std::make_pair(data.window, data.id);
    auto it = items_.find(key);
    switch (action) {
        case NotifyAction::add: {
            if (it != items_.end()) return false;
            // Never renamed: gtk_status_icon_set_name unrealizes and maps the icon again while the
            // tray embeds it, which breaks the toolkit's map bookkeeping (a Gdk-CRITICAL).
            GtkStatusIcon* icon = gtk_status_icon_new();
            Item& item = items_[key];
            item.icon = icon;
            item.data = data;
            g_signal_connect(icon, "activate", G_CALLBACK(&StatusIconHost::onActivate), this);
            g_signal_connect(icon, "popup-menu", G_CALLBACK(&StatusIconHost::onPopupMenu), this);
            apply(item, data);
            if (data.icon.empty()) gtk_status_icon_set_from_icon_name(icon, "application-x-executable");
            if (data.flags & NIF_INFO) showBalloon(data);
            return true;
        }
        case NotifyAction::modify:
            if (it == items_.end()) return false;
            apply(it->second, data);
            if (data.flags & NIF_INFO) return showBalloon(data);
            return true;
        case NotifyAction::remove:
            if (it == items_.end()) return false;
            g_signal_handlers_disconnect_by_data(it->second.icon, this);
            gtk_status_icon_set_visible(it->second.icon, FALSE);
            g_object_unref(it->second.icon);
            items_.erase(it);
            return true;
    }
    return false;
}

const StatusIconHost::Item* StatusIconHost::find(GtkStatusIcon* icon) const {
    for (const auto& [key, item] : items_)
        if (item.icon == icon) return &item;
    return nullptr;
}

void StatusIconHost::post(const Item& item, long buttonMessage) const {
    if (item.data.callbackMessage == 0) return;
    platform::ui::MessageQueue::main().post(item.data.window, item.data.callbackMessage, item.data.id,
                                            buttonMessage);
}

void StatusIconHost::onActivate(GtkStatusIcon* icon, StatusIconHost* self) {
    if (const Item* item = self->find(icon)) self->post(*item, platform::ui::WM_LBUTTONDOWN);
}

void StatusIconHost::onPopupMenu(GtkStatusIcon* icon, unsigned, unsigned, StatusIconHost* self) {
    if (const Item* item = self->find(icon)) self->post(*item, platform::ui::WM_RBUTTONDOWN);
}

void StatusIconHost::click(platform::ui::WindowId window, unsigned id, int button) {
    const auto it = items_.find({window, id});
    if (it == items_.end()) return;
    if (button == 1)
        g_signal_emit_by_name(it->second.icon, "activate");
    else
        g_signal_emit_by_name(it->second.icon, "popup-menu", static_cast<guint>(button), GDK_CURRENT_TIME);
}

}  // namespace platform::tray

G_GNUC_END_IGNORE_DEPRECATIONS
