#pragma once
// The clipboard text that WM_COMMAND 770 carries in lParam: a heap copy of UTF-8 text, owned by
// the window that receives the message.

#include "platform/ui/Messages.h"

#include <string>

namespace platform::ui {

// Takes ownership of the copy: returns its text and frees it. lParam 0 gives "".
std::string takeClipboardText(LPARAM lParam);
void releaseClipboardText(LPARAM lParam);

// Main thread. Reads the clipboard text without blocking and posts WM_COMMAND 770 to `window`
// with the copy (lParam 0 when the clipboard holds no text).
void postClipboardText(WindowId window);

}  // namespace platform::ui
