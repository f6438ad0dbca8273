// Preloaded into the program by the end-to-end tests and the benchmark (LD_PRELOAD); does nothing
// unless ORBELIN_E2E_SOCKET names a socket path. Then it answers one line command per connection
// on that Unix socket, on the program's main thread (the default GLib main context):
//   windows                 JSON list of the top-level windows: title, visible, page, menu items
//   eval <page> <script>    runs the script in the web view whose address ends with /<page>;
//                           answers {"ok": true, "value": <JSON>} or {"ok": false, "error": text}
//   screenshot <path>       the whole screen as PNG
//   menu <label>            activates the item of that label in a shown menu
//   focus-out <page>        the window showing that page loses the keyboard focus, once it has it
//                           (answers "never had the focus" when it did not get it within 10 s)
//   wm-close <page>         asks the window manager to close the window showing that page, as
//                           its close button or Alt+F4 does (_NET_CLOSE_WINDOW)
//   activate <window id>    asks the window manager to activate any program's window, as a
//                           taskbar does (_NET_ACTIVE_WINDOW)
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

void reply(GSocketConnection* connection, const std::string& text) {
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    const std::string line = text + "\n";
    g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
}

void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        struct Walk {
            GType type;
            std::vector<GtkWidget*>* found;
        } walk{type, &found};
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                auto* w = static_cast<Walk*>(data);
                collect(child, w->type, *w->found);
            },
            &walk);
    }
}

std::vector<GtkWidget*> find(GType type) {
    std::vector<GtkWidget*> found;
    if (!gdk_display_get_default()) return found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) collect(GTK_WIDGET(item->data), type, found);
    g_list_free(windows);
    return found;
}

std::string pageOf(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return {};
    const std::string text = uri;
    return text.substr(text.rfind('/') + 1);
}

json windowList() {
    json list = json::array();
    if (!gdk_display_get_default()) return list;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        std::vector<GtkWidget*> views;
        collect(window, WEBKIT_TYPE_WEB_VIEW, views);
        std::vector<GtkWidget*> items;
        collect(window, GTK_TYPE_MENU_ITEM, items);
        json labels = json::array();
        for (GtkWidget* menuItem : items) {
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(menuItem));
            if (label) labels.push_back(label);
        }
        const char* title = gtk_window_get_title(GTK_WINDOW(window));
        list.push_back({{"title", title ? title : ""},
                        {"visible", static_cast<bool>(gtk_widget_get_visible(window))},
                        {"page", views.empty() ? "" : pageOf(WEBKIT_WEB_VIEW(views.front()))},
                        {"menu", labels}});
    }
    g_list_free(windows);
    return list;
}

void evaluate(GSocketConnection* connection, const std::string& page, const std::string& script) {
    for (GtkWidget* widget : find(WEBKIT_TYPE_WEB_VIEW)) {
        WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
        if (pageOf(view) != page) continue;
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* client = static_cast<GSocketConnection*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    reply(client, json{{"ok", false}, {"error", error ? error->message : "failed"}}.dump());
                    if (error) g_error_free(error);
                    return;
                }
                char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                json answer{{"ok", true}, {"value", nullptr}};
                if (text) answer["value"] = json::parse(text, nullptr, false);
                g_free(text);
                g_object_unref(value);
                reply(client, answer.dump());
            },
            connection);
        return;
    }
    reply(connection, json{{"ok", false}, {"error", "no page " + page}}.dump());
}

std::string screenshot(const std::string& path) {
    GdkWindow* root = gdk_display_get_default() ? gdk_get_default_root_window() : nullptr;
    if (!root) return "no display";
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!pixbuf) return "no pixels";
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    std::string answer = saved ? "ok" : (error ? error->message : "not saved");
    if (error) g_error_free(error);
    return answer;
}

std::string activateMenuItem(const std::string& label) {
    for (GtkWidget* widget : find(GTK_TYPE_MENU_ITEM)) {
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        GtkWidget* shell = gtk_widget_get_parent(widget);
        if (!text || label != text || !GTK_IS_MENU(shell) || !gtk_widget_get_mapped(shell)) continue;
        gtk_menu_shell_activate_item(GTK_MENU_SHELL(shell), widget, TRUE);
        return "ok";
    }
    return "no shown item " + label;
}

// A focus loss only follows a gain. One sent before the window has the focus changes nothing, and
// the focus the window is given when it is mapped comes after it: it waits for that first.
constexpr gint64 kFocusWaitMicroseconds = 10 * G_USEC_PER_SEC;
constexpr guint kFocusPollMs = 20;

struct FocusLoss {
    GSocketConnection* connection;
    GtkWidget* window;
    gint64 deadline;
};

gboolean loseFocusOnceFocused(gpointer data) {
    auto* loss = static_cast<FocusLoss*>(data);
    GdkWindow* surface = gtk_widget_get_window(loss->window);
    const bool focused = surface && gtk_window_is_active(GTK_WINDOW(loss->window));
    if (!focused && g_get_monotonic_time() < loss->deadline) return G_SOURCE_CONTINUE;
    if (focused) {
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(surface));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = FALSE;
        gtk_widget_send_focus_change(loss->window, event);
        gdk_event_free(event);
    }
    reply(loss->connection, focused ? "ok" : "never had the focus");
    g_object_unref(loss->window);
    delete loss;
    return G_SOURCE_REMOVE;
}

void loseFocus(GSocketConnection* connection, const std::string& page) {
    for (GtkWidget* widget : find(WEBKIT_TYPE_WEB_VIEW)) {
        if (pageOf(WEBKIT_WEB_VIEW(widget)) != page) continue;
        GtkWidget* window = gtk_widget_get_toplevel(widget);
        if (!gtk_widget_get_window(window)) return reply(connection, "not realized");
        auto* loss = new FocusLoss{connection, GTK_WIDGET(g_object_ref(window)),
                                   g_get_monotonic_time() + kFocusWaitMicroseconds};
        if (loseFocusOnceFocused(loss) == G_SOURCE_CONTINUE)
            g_timeout_add(kFocusPollMs, loseFocusOnceFocused, loss);
        return;
    }
    reply(connection, "no page " + page);
}

// A request to the window manager about `window`, as pagers and taskbars send it.
void askWindowManager(Display* x, ::Window window, const char* request) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, request, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager or the user's own tool
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(x);
}

std::string activate(const std::string& window) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return "no X display";
    const unsigned long id = std::strtoul(window.c_str(), nullptr, 16);
    if (id == 0) return "no window " + window;
    askWindowManager(GDK_DISPLAY_XDISPLAY(display), id, "_NET_ACTIVE_WINDOW");
    return "ok";
}

std::string closeByWindowManager(const std::string& page) {
    for (GtkWidget* widget : find(WEBKIT_TYPE_WEB_VIEW)) {
        if (pageOf(WEBKIT_WEB_VIEW(widget)) != page) continue;
        GdkWindow* surface = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
        if (!surface || !GDK_IS_X11_WINDOW(surface)) return "not realized";
        // _NET_CLOSE_WINDOW has the time first and the source second.
        Display* x = GDK_WINDOW_XDISPLAY(surface);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = GDK_WINDOW_XID(surface);
        event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(x);
        return "ok";
    }
    return "no page " + page;
}

void handle(GSocketConnection* connection, const std::string& line) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (command == "windows") return reply(connection, windowList().dump());
    if (command == "screenshot") return reply(connection, screenshot(rest));
    if (command == "menu") return reply(connection, activateMenuItem(rest));
    if (command == "focus-out") return loseFocus(connection, rest);
    if (command == "wm-close") return reply(connection, closeByWindowManager(rest));
    if (command == "activate") return reply(connection, activate(rest));
    if (command == "eval") {
        const auto split = rest.find(' ');
        if (split != std::string::npos) return evaluate(connection, rest.substr(0, split), rest.substr(split + 1));
    }
    reply(connection, "unknown command");
}

gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
    g_object_ref(connection);
    GDataInputStream* in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_data_input_stream_read_line_async(
        in, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* client = static_cast<GSocketConnection*>(data);
            gsize length = 0;
            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
            g_object_unref(source);
            if (!line) return reply(client, "no command");
            const std::string text(line, length);
            g_free(line);
            handle(client, text);
        },
        connection);
    return TRUE;
}

__attribute__((constructor)) void startDriver() {
    const char* path = std::getenv("ORBELIN_E2E_SOCKET");
    if (!path || !*path) return;
    const std::string socketPath = path;
    // The program's own children (web processes, helpers) must not load the driver again.
    unsetenv("ORBELIN_E2E_SOCKET");
    unsetenv("LD_PRELOAD");
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(socketPath.c_str());
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        g_printerr("e2e driver: %s\n", error->message);
        g_error_free(error);
    } else {
        g_signal_connect(service, "incoming", G_CALLBACK(incoming), nullptr);
        g_socket_service_start(service);
    }
    g_object_unref(address);
}

}  // namespace
