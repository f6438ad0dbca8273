/*
 * Wraps a GtkMenu whose items each carry a command id as object data. Activation, by click or
 * through activate(), posts WM_COMMAND with that id to whichever window target_ names at that
 * moment.
 */
#include "platform/ui/Menu.h"

#include "platform/ui/MessageQueue.h"

#include <gtk/gtk.h>

namespace platform::ui {

namespace {
const char* const kCommandKey = "platform-ui-command";
}

// Sinking the floating reference makes the Menu own the widget even though it has no parent.
Menu::Menu() : menu_(gtk_menu_new()) { g_object_ref_sink(menu_); }

Menu::~Menu() {
    // Destroy tears down the items and their handlers; unref then drops the sunk reference.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
}

void Menu::addItem(unsigned commandId, const std::string& labelUtf8, bool enabled) {
    GtkWidget* item = gtk_menu_item_new_with_label(labelUtf8.c_str());
    g_object_set_data(G_OBJECT(item), kCommandKey, GUINT_TO_POINTER(commandId));
    gtk_widget_set_sensitive(item, enabled);
    // The unary + turns the capture-less lambda into a plain function pointer for G_CALLBACK.
    // target_ is read only when the item fires, so setTarget after addItem still applies.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* menuItem, Menu* self) {
                         const unsigned id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(menuItem), kCommandKey));
                         // If the target is 0, post drops the command and returns false.
                         MessageQueue::main().post(self->target_, WM_COMMAND, id, 0);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    // Items are created hidden; without show they would not appear in the menu.
    gtk_widget_show(item);
}

void Menu::addSeparator() {
    GtkWidget* item = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
}

int Menu::itemCount() const {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    const int count = static_cast<int>(g_list_length(children));
    g_list_free(children);
    return count;
}

void Menu::popupAtPointer() { gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr); }

bool Menu::activate(unsigned commandId) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    bool found = false;
    for (GList* it = children; it && !found; it = it->next) {
        GtkWidget* item = GTK_WIDGET(it->data);
        // Separators and disabled items are skipped, so activate returns false for a disabled
        // command.
        if (GTK_IS_SEPARATOR_MENU_ITEM(item) || !gtk_widget_get_sensitive(item)) continue;
        if (GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kCommandKey)) == commandId) {
            // This emits the same "activate" signal a click does, so the command goes through the
            // same post.
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
            found = true;
        }
    }
    g_list_free(children);
    return found;
}

}  // namespace platform::ui
