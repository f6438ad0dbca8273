// A window manager of the window tests' own, on the test's display: it takes the screen's
// selection, manages the windows that ask to be mapped (maps them as asked, gives them the focus,
// keeps ICCCM's WM_STATE and EWMH's _NET_WM_STATE), and names _NET_WM_STATE_HIDDEN among what
// it supports, but ignores every request to iconify a window, as a compositor's X11 bridge may.
// It runs until it is ended, or replaced by another window manager.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace {

Display* x = nullptr;

Atom atom(const char* name) {
    return XInternAtom(x, name, False);
}

void setWmState(::Window window, long state) {
    const long value[2] = {state, None};
    XChangeProperty(x, window, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), 2);
}

// The client's own states, less the one that a window it keeps on the screen never has.
void setShownNetState(::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> states;
    if (XGetWindowProperty(x, window, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            if (static_cast<Atom>(items[i]) != atom("_NET_WM_STATE_HIDDEN")) states.push_back(items[i]);
    }
    if (data) XFree(data);
    XChangeProperty(x, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

}  // namespace

int main() {
    x = XOpenDisplay(nullptr);
    if (!x) return 1;
    // Windows go while it works on them; nothing it does is worth ending for.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const ::Window root = DefaultRootWindow(x);
    const ::Window check = XCreateSimpleWindow(x, root, -1, -1, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, atom("WM_S0"), check, CurrentTime);
    XSelectInput(x, root, SubstructureRedirectMask | SubstructureNotifyMask);
    for (const ::Window on : {root, check})
        XChangeProperty(x, on, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    XChangeProperty(x, check, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("keeper"), 6);
    const Atom supported[] = {
        atom("_NET_SUPPORTED"),       atom("_NET_SUPPORTING_WM_CHECK"),   atom("_NET_WM_STATE"),
        atom("_NET_WM_STATE_HIDDEN"), atom("_NET_WM_STATE_SKIP_TASKBAR"), atom("_NET_WM_STATE_SKIP_PAGER")};
    XChangeProperty(x, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported),
                    sizeof supported / sizeof supported[0]);
    XSync(x, False);

    for (;;) {
        XEvent event;
        XNextEvent(x, &event);
        switch (event.type) {
            case MapRequest: {
                const ::Window window = event.xmaprequest.window;
                // Mapped as shown whatever the client's initial state says.
                setWmState(window, NormalState);
                setShownNetState(window);
                XMapWindow(x, window);
                XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
                break;
            }
            case ConfigureRequest: {
                const XConfigureRequestEvent& request = event.xconfigurerequest;
                XWindowChanges changes{};
                changes.x = request.x;
                changes.y = request.y;
                changes.width = request.width;
                changes.height = request.height;
                changes.border_width = request.border_width;
                changes.sibling = request.above;
                changes.stack_mode = request.detail;
                XConfigureWindow(x, request.window, static_cast<unsigned>(request.value_mask), &changes);
                break;
            }
            case UnmapNotify:
                // Withdrawn by its client (a window it iconified would be unmapped by itself).
                setWmState(event.xunmap.window, WithdrawnState);
                break;
            case ClientMessage:
                // WM_CHANGE_STATE (iconify) and _NET_WM_STATE requests are taken and ignored.
                break;
            case SelectionClear:
                // Another window manager takes the screen.
                XCloseDisplay(x);
                return 0;
            default:
                break;
        }
        XFlush(x);
    }
}
