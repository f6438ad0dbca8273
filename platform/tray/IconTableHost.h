#pragma once
// What the desktop's tray hosts share: one icon per (window, id), the fields a change names, and
// balloons as desktop notifications. A host supplies only how it makes, changes and removes the
// desktop's own icon object. Main thread only.

#include "platform/tray/TrayHost.h"

#include <map>
#include <utility>
#include <vector>

typedef struct _GObject GObject;

namespace platform::tray {

class IconTableHost : public ITrayHost {
  public:
    ~IconTableHost() override;

    bool notify(NotifyAction action, const NotifyIconData& data) final;
    bool hasIcon(platform::ui::WindowId window, unsigned id) const;
    // Each icon's record as the changes so far left it (to add the same icons elsewhere).
    std::vector<NotifyIconData> records() const;

  protected:
    struct Item {
        GObject* icon = nullptr;  // owned
        NotifyIconData data;
    };

    // The desktop's icon for a new entry (owned by the table from then on); null when refused.
    virtual GObject* createIcon(const NotifyIconData& data) = 0;
    virtual void setIcon(GObject* icon, const std::string& image) = 0;
    virtual void setTip(GObject* icon, const std::string& tip) = 0;
    // Takes the icon off the desktop; the table then releases it.
    virtual void removeIcon(GObject* icon) = 0;

    const Item* find(platform::ui::WindowId window, unsigned id) const;
    const Item* find(const GObject* icon) const;
    const std::map<std::pair<platform::ui::WindowId, unsigned>, Item>& items() const { return items_; }

  private:
    void apply(Item& item, const NotifyIconData& data);

    std::map<std::pair<platform::ui::WindowId, unsigned>, Item> items_;
};

}  // namespace platform::tray
