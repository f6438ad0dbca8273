#pragma once
// Works around the toolkit's XEmbed icons (GtkStatusIcon, GTK 3) meeting a tray that ends without
// handing them back: one that crashes or is killed, or ends, without keeping the icons in its save
// set (trayer) destroys their windows with its own. The toolkit then works on the dead windows (an
// X error, for which GDK's handler ends the program) and destroys its icon's widget, which the
// status icon goes on using. The guard lets the icons go before the toolkit sees the windows end,
// as the toolkit itself does when a tray goes, and an X error about a window an icon had is logged
// and ignored. It goes with the status icons. Main thread only.

#include <functional>
#include <vector>

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace platform::tray {

class TrayEndGuard {
  public:
    // `icons` answers the status icons to look after, each time a window ends.
    explicit TrayEndGuard(std::function<std::vector<GtkStatusIcon*>()> icons);
    ~TrayEndGuard();
    TrayEndGuard(const TrayEndGuard&) = delete;
    TrayEndGuard& operator=(const TrayEndGuard&) = delete;

    // A tray took `icon`: the end of its window or of the tray's is watched from now on.
    void embedded(GtkStatusIcon* icon);
    // A window ended (the guard's event filter tells it): when it was the tray's or an embedded
    // icon's, the icons leave the tray.
    void windowEnded(unsigned long window);

  private:
    std::function<std::vector<GtkStatusIcon*>()> icons_;
    unsigned long trayWindow_ = 0;
};

}  // namespace platform::tray
