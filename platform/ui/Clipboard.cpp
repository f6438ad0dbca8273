/*
 * Hands clipboard text to a window as a message. postClipboardText asks GTK for the text without
 * blocking and posts WM_COMMAND ID_PASTE_COMMAND with a g_strdup copy in lParam. The receiver
 * takes it with takeClipboardText, or the queue frees it with releaseClipboardText when the
 * message is dropped.
 */
#include "platform/ui/Clipboard.h"

#include "platform/ui/MessageQueue.h"

#include <gtk/gtk.h>

namespace platform::ui {

std::string takeClipboardText(LPARAM lParam) {
    if (lParam == 0) return {};
    char* text = reinterpret_cast<char*>(lParam);
    std::string copy(text);
    g_free(text);
    return copy;
}

void releaseClipboardText(LPARAM lParam) { g_free(reinterpret_cast<char*>(lParam)); }

void postClipboardText(WindowId window) {
    // The window id goes on the heap because the callback gets only a gpointer; the callback
    // deletes it.
    auto* target = new WindowId(window);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            const WindowId id = *static_cast<WindowId*>(data);
            delete static_cast<WindowId*>(data);
            // When there is no text, lParam is 0, and takeClipboardText turns that into "".
            const LPARAM copy = text ? reinterpret_cast<LPARAM>(g_strdup(text)) : 0;
            MessageQueue::main().post(id, WM_COMMAND, ID_PASTE_COMMAND, copy, &releaseClipboardText);
        },
        target);
}

}  // namespace platform::ui
