#pragma once
// A pop-up menu whose items post WM_COMMAND with their command id to a window. Main thread only.

#include "platform/ui/Messages.h"

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace platform::ui {

class Menu {
public:
    Menu();
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // The window that receives the commands.
    void setTarget(WindowId window) { target_ = window; }
    WindowId target() const { return target_; }

    void addItem(unsigned commandId, const std::string& labelUtf8, bool enabled = true);
    void addSeparator();
    int itemCount() const;

    // Opens the menu at the mouse pointer.
    void popupAtPointer();
    // What activating the item with this id does (for callers without a mouse, and tests).
    bool activate(unsigned commandId);

    GtkWidget* widget() const { return menu_; }

private:
    GtkWidget* menu_;
    WindowId target_ = 0;
};

}  // namespace platform::ui
