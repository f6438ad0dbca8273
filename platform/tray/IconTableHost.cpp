/*
 * Keeps a map from (window, id) to the desktop's icon object and a copy of the record, and turns
 * add, modify and remove into calls of the subclass's createIcon, setIcon, setTip and removeIcon.
 * apply copies only the fields whose flags are set, so records() gives each icon as its changes
 * left it. The table holds one reference per icon and drops it, after cutting the signal handlers
 * connected with this as data, on remove or destruction.
 */
#include "platform/tray/IconTableHost.h"

#include "platform/tray/Balloon.h"

#include <glib-object.h>

namespace platform::tray {

IconTableHost::~IconTableHost() {
    for (auto& [key, item] : items_) {
        // removeIcon is not called here: in a base destructor the subclass's override is already
        // gone, so the icons are only released.
        g_signal_handlers_disconnect_by_data(item.icon, this);
        g_object_unref(item.icon);
    }
}

bool IconTableHost::hasIcon(platform::ui::WindowId window, unsigned id) const {
    return find(window, id) != nullptr;
}

std::vector<NotifyIconData> IconTableHost::records() const {
    std::vector<NotifyIconData> records;
    for (const auto& [key, item] : items_) records.push_back(item.data);
    return records;
}

const IconTableHost::Item* IconTableHost::find(platform::ui::WindowId window, unsigned id) const {
    const auto it = items_.find({window, id});
    return it == items_.end() ? nullptr : &it->second;
}

// A linear scan, for signal callbacks that know only the object.
const IconTableHost::Item* IconTableHost::find(const GObject* icon) const {
    for (const auto& [key, item] : items_)
        if (item.icon == icon) return &item;
    return nullptr;
}

void IconTableHost::apply(Item& item, const NotifyIconData& data) {
    // An icon flag with an empty image keeps both the current image and the recorded one.
    if ((data.flags & NIF_ICON) && !data.icon.empty()) {
        setIcon(item.icon, data.icon);
        item.data.icon = data.icon;
    }
    if (data.flags & NIF_TIP) {
        setTip(item.icon, data.tip);
        item.data.tip = data.tip;
    }
    // The callback message has no desktop side; only the record keeps it.
    if (data.flags & NIF_MESSAGE) item.data.callbackMessage = data.callbackMessage;
}

bool IconTableHost::notify(NotifyAction action, const NotifyIconData& data) {
    const auto key = std::make_pair(data.window, data.id);
    auto it = items_.find(key);
    switch (action) {
        case NotifyAction::add: {
            if (it != items_.end()) return false;
            GObject* icon = createIcon(data);
            if (!icon) return false;
            // operator[] default-constructs the entry, which is filled right after.
            Item& item = items_[key];
            item.icon = icon;
            // The whole record is stored, flags and balloon text included, and apply then pushes
            // the image and tip to the desktop.
            item.data = data;
            apply(item, data);
            // A failed balloon does not fail an add; for modify its result is the answer.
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
            // Order matters: removeIcon needs the icon still referenced, and erase comes last
            // since it destroys the Item holding the pointer.
            removeIcon(it->second.icon);
            g_object_unref(it->second.icon);
            items_.erase(it);
            return true;
    }
    // Reached only for an action outside the enum's three values.
    return false;
}

}  // namespace platform::tray
