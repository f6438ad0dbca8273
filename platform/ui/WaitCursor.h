#pragma once
// The wait cursor over a window while a slow call runs on the main thread; the previous cursor
// comes back when it goes. Main thread only.

typedef struct _GdkWindow GdkWindow;
typedef struct _GdkCursor GdkCursor;

namespace platform::ui {

class Window;

class WaitCursor {
  public:
    // Nothing happens for no window or one not realized yet.
    explicit WaitCursor(Window* window);
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    GdkWindow* gdkWindow_ = nullptr;
    GdkCursor* previous_ = nullptr;
};

}  // namespace platform::ui
