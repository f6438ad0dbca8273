#pragma once
// A page window: an undecorated GTK top-level window that receives posted messages.
// Main thread only.

#include "platform/ui/Messages.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform::ui {

class IconifyAnswer;

class Window {
  public:
    using Handler = std::function<void(const Message&)>;

    // Created hidden, with an empty title, shown in the task bar.
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId id() const { return id_; }
    GtkWindow* gtkWindow() const;
    GtkWidget* widget() const { return widget_; }

    // Messages posted to this window go to `handler`; without one they go to defaultProc.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // Ctrl+C and Ctrl+V pressed in this window post WM_COMMAND 769 / 770 to it while
    // `isTarget` answers true. 770 carries an owned copy of the clipboard text (see Clipboard.h).
    void setKeyboardCommands(std::function<bool()> isTarget) { isKeyboardTarget_ = std::move(isTarget); }

    // What closing the window from the window manager (its close button, Alt+F4) does instead of
    // hiding it: a window that hides there leaves its loop running with nothing on screen.
    void setCloseRequest(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    void setBounds(int left, int top, int width, int height);
    void show();
    // Withdraws the window: nothing on the desktop shows it any more.
    void hide();
    // Iconifies the window, a hidden one too: the taskbar lists it and brings it back.
    // `answered` gets the window manager's answer, from the main loop: true once it has iconified
    // the window, false when it has kept it on the screen (see IconifyAnswer.h). An answer still
    // to come is dropped when the window is shown, hidden or minimized again.
    void minimize(std::function<void(bool iconified)> answered = {});
    // Whether the desktop's window manager iconifies windows that this program can bring back
    // (none on a bare X server; on Wayland alone no client can restore its own window): it says
    // it does, and has not kept one of this program's on the screen instead.
    static bool minimizeSupported();
    // Whether taskbars and pagers leave the window out (a window the tray icon brings back).
    void setSkipTaskbar(bool skip);
    // Brings the window to the front and gives it the focus. `activationToken` is another
    // process's startup or activation token, handed on when that process asks for this window.
    void present(const std::string& activationToken = {});
    bool isVisible() const;
    bool isActive() const { return active_; }

    // Whether a pop-up window of this program is on show (a menu, a page's drop-down list): it
    // takes the keyboard focus from the window that opened it without the user leaving.
    static bool ownPopupShown();

    // Lets the window manager move the window with the mouse, from the pointer's position.
    void beginMoveDrag();

    // What a window does with a message nobody handled: WM_NCLBUTTONDOWN with HTCAPTION
    // starts a move; WM_COMMAND 770 frees its text.
    void defaultProc(const Message& msg);

  private:
    void setActive(bool active);
    void minimizeAnswered(bool iconified);
    // Drops an answer to a minimize that is still to come.
    void dropIconifyAnswer();
    // Ends the settling of the focus at mapping with the window's real state.
    void settleFocus();
    static void onIsActive(GtkWidget*, void*, Window* self);
    static int onMap(GtkWidget*, void*, Window* self);
    static int onWindowState(GtkWidget*, void* event, Window* self);
    // Whether the window has the focus as the user sees it: shown, not on its way to the taskbar.
    bool focused() const;
    static int onKeyPress(GtkWidget*, void* event, Window* self);

    GtkWidget* widget_;
    WindowId id_;
    Handler handler_;
    std::function<bool()> isKeyboardTarget_;
    std::function<void()> onClose_;
    bool active_ = false;
    bool focusOnMap_ = false;
    // From minimize until the window is shown or restored: the focus that comes back meanwhile
    // (a closing menu gives it back to its window before the window manager iconifies it) is no
    // activation, which would show the window again at once.
    bool minimizing_ = false;
    // From minimize until the window manager has answered.
    std::unique_ptr<IconifyAnswer> iconifyAnswer_;
    std::function<void(bool)> onMinimizeAnswer_;
    // From mapping until the focus request made there is answered: a bare X server passes the
    // focus to the pointer's window and back meanwhile, which is no loss of it.
    unsigned settling_ = 0;
};

}  // namespace platform::ui
