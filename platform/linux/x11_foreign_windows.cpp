/*
 * Implements ForeignWindows on one Xlib connection opened by connect. Lookup starts from the
 * root's children, topmost first, and descends at most two levels to the window carrying the
 * process id property. embed and give_back move a window between a host and the root, while
 * bring_to_front, focus and request_close act on it through the window manager or directly. watch
 * adds a window to watched_ and selects its structure events, and process_events reports each
 * watched window's destruction once, taking it out of the set.
 */
#include "platform/linux/x11_foreign_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace tunvex::linux_backend {
namespace {

// Installed once and never taken back: errors about vanished windows are
// expected here, and the caller checks what it needs by asking again.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A lost server makes every later call on our connection a no-op instead of
// ending the process (Xlib's defaults print and exit); the client notices a
// lost desktop through its GUI library. Other connections keep Xlib's exit.
int report_lost_server(Display*) { return 0; }
void keep_running_without_server(Display*, void*) {}

Window as_window(NativeWindow w) { return static_cast<Window>(w); }

// Children of w, bottom to top; empty on failure.
std::vector<Window> children_of(Display* d, Window w)
{
    Window root = 0;
    Window parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    // Xlib may return no array for a window without children; an array it does return has to be
    // freed with XFree.
    if (XQueryTree(d, w, &root, &parent, &kids, &count) && kids)
        out.assign(kids, kids + count);
    if (kids)
        XFree(kids);
    return out;
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most one 32-bit item; a missing window or another failure gives nullopt.
    if (XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands 32-bit items back as an array of long, so the first item is read as unsigned
    // long; a property of another format or count gives nullopt.
    if (data && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

// A window manager puts each client window into a frame; the client (which
// carries _NET_WM_PID) sits a level or two below the root's child.
Window window_of_process(Display* d, Window w, Atom pid_atom, unsigned long pid, int depth)
{
    // A window that carries the property ends the search below it: it is the answer only when its
    // value is pid, and its children are not searched either way.
    if (auto p = cardinal_property(d, w, pid_atom))
        return *p == pid ? w : 0;
    // Called with depth 2 on a root's child, the search reaches that window, its children and
    // their children.
    if (depth == 0)
        return 0;
    for (Window child : children_of(d, w))
        if (Window found = window_of_process(d, child, pid_atom, pid, depth - 1))
            return found;
    return 0;
}

}  // namespace

std::unique_ptr<X11ForeignWindows> X11ForeignWindows::connect()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return nullptr;
    XSetIOErrorHandler(report_lost_server);
    XSetIOErrorExitHandler(d, keep_running_without_server, nullptr);
    return std::unique_ptr<X11ForeignWindows>(new X11ForeignWindows(d));
}

X11ForeignWindows::X11ForeignWindows(Display* display) : display_(display)
{
    XSetErrorHandler(ignore_x_error);
}

X11ForeignWindows::~X11ForeignWindows()
{
    XCloseDisplay(display_);
}

unsigned long X11ForeignWindows::atom(const char* name)
{
    // Creates the atom on the server when it does not exist yet.
    return XInternAtom(display_, name, False);
}

NativeWindow X11ForeignWindows::find_process_window(ProcessId pid, int min_width, int min_height)
{
    if (pid <= 0)
        return 0;
    // Passing True only looks the atom up, so none is created on the server.
    Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
    if (pid_atom == None)
        return 0;  // no client has ever set it
    auto tops = children_of(display_, DefaultRootWindow(display_));
    // Children come bottom to top, so walking backwards checks the topmost windows first.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        XWindowAttributes attr{};
        if (!XGetWindowAttributes(display_, *it, &attr))
            continue;
        int outer_w = attr.width + 2 * attr.border_width;
        int outer_h = attr.height + 2 * attr.border_width;
        // The limits are compared with the outer size, borders included, and must be exceeded:
        // with min_width 100, a window 100 wide with no border is skipped.
        if (outer_w <= min_width || outer_h <= min_height)
            continue;
        if (Window w = window_of_process(display_, *it, pid_atom, static_cast<unsigned long>(pid), 2))
            return static_cast<NativeWindow>(w);
    }
    return 0;
}

int X11ForeignWindows::event_descriptor() const
{
    return ConnectionNumber(display_);
}

void X11ForeignWindows::process_events(const std::function<void(NativeWindow)>& on_destroyed)
{
    // XPending flushes output and reads what the server has sent, so events already queued are
    // handled even when the descriptor showed nothing.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != DestroyNotify)
            continue;
        const NativeWindow gone = event.xdestroywindow.window;
        // Only watched windows are reported; erasing first means a second DestroyNotify for the
        // same window is not reported again.
        if (watched_.erase(gone) && on_destroyed)
            on_destroyed(gone);
    }
}

bool X11ForeignWindows::exists(NativeWindow window)
{
    XWindowAttributes attr{};
    return window != 0 && XGetWindowAttributes(display_, as_window(window), &attr) != 0;
}

void X11ForeignWindows::watch(NativeWindow window)
{
    watched_.insert(window);
    // Selecting StructureNotifyMask on the window itself is what brings its DestroyNotify to this
    // connection.
    XSelectInput(display_, as_window(window), StructureNotifyMask);
    XFlush(display_);
}

bool X11ForeignWindows::framed_by_desktop(NativeWindow window)
{
    NativeWindow p = parent(window);
    // With no window manager the parent is the root; a failed query gives 0 and so false.
    return p != 0 && p != DefaultRootWindow(display_);
}

void X11ForeignWindows::withdraw(NativeWindow window)
{
    // XWithdrawWindow unmaps the window and tells the window manager through the root, so it lets
    // go of its frame.
    XWithdrawWindow(display_, as_window(window), DefaultScreen(display_));
    XFlush(display_);
}

void X11ForeignWindows::embed(NativeWindow window, NativeWindow parent_window)
{
    XWindowAttributes host{};
    // If the host cannot be queried, nothing about the window is changed.
    if (!XGetWindowAttributes(display_, as_window(parent_window), &host))
        return;
    XUnmapWindow(display_, as_window(window));
    XSetWindowBorderWidth(display_, as_window(window), 0);
    XReparentWindow(display_, as_window(window), as_window(parent_window), 0, 0);
    XMoveResizeWindow(display_, as_window(window), 0, 0, host.width, host.height);
    XMapWindow(display_, as_window(window));
    // XSync waits until the server has done all of it, so a later parent or geometry call already
    // sees the new place.
    XSync(display_, False);
}

void X11ForeignWindows::fit(NativeWindow window, int width, int height)
{
    // X refuses a zero size, so a host with no area yet leaves the window as it is.
    if (width <= 0 || height <= 0)
        return;
    XMoveResizeWindow(display_, as_window(window), 0, 0, width, height);
    XFlush(display_);
}

WindowGeometry X11ForeignWindows::geometry(NativeWindow window)
{
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(display_, as_window(window), &attr))
        return {};
    // The position is relative to the parent; a window that cannot be queried gives all zeros.
    return {attr.x, attr.y, attr.width, attr.height};
}

NativeWindow X11ForeignWindows::parent(NativeWindow window)
{
    Window root = 0;
    Window parent_window = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, as_window(window), &root, &parent_window, &kids, &count))
        return 0;
    if (kids)
        XFree(kids);
    return parent_window;
}

bool X11ForeignWindows::visible(NativeWindow window)
{
    XWindowAttributes attr{};
    return XGetWindowAttributes(display_, as_window(window), &attr) && attr.map_state == IsViewable;
}

// Where it was on the screen, so that it does not jump; a window manager
// then frames it like any newly shown window.
void X11ForeignWindows::give_back(NativeWindow window)
{
    Window root = DefaultRootWindow(display_);
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translating (0, 0) to root coordinates gives the window's place on the screen; when that
    // fails, the window stays where it is.
    if (!XTranslateCoordinates(display_, as_window(window), root, 0, 0, &x, &y, &child))
        return;
    XUnmapWindow(display_, as_window(window));
    XReparentWindow(display_, as_window(window), root, x, y);
    XMapRaised(display_, as_window(window));
    XSync(display_, False);
}

bool X11ForeignWindows::request_close(NativeWindow window)
{
    const Atom protocols_atom = atom("WM_PROTOCOLS");
    const Atom delete_atom = atom("WM_DELETE_WINDOW");
    Atom* protocols = nullptr;
    int count = 0;
    bool takes_delete = false;
    // Only a program that lists WM_DELETE_WINDOW in WM_PROTOCOLS gets the message; for any other
    // the caller gets false and nothing is sent.
    if (XGetWMProtocols(display_, as_window(window), &protocols, &count)) {
        for (int i = 0; i < count; ++i)
            takes_delete = takes_delete || protocols[i] == delete_atom;
        XFree(protocols);
    }
    if (!takes_delete)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = as_window(window);
    event.xclient.message_type = protocols_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_atom);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, as_window(window), False, NoEventMask, &event);
    XFlush(display_);
    return true;
}

void X11ForeignWindows::bring_to_front(NativeWindow window)
{
    Window root = DefaultRootWindow(display_);
    // A window manager that follows the extended hints sets _NET_SUPPORTING_WM_CHECK on the root;
    // its presence decides which path is taken.
    const bool has_window_manager = cardinal_property(display_, root, atom("_NET_SUPPORTING_WM_CHECK")).has_value();
    if (has_window_manager) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = as_window(window);
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // asked for by the user, so not refused as focus stealing
        event.xclient.data.l[1] = CurrentTime;
        // The request goes to the root with the substructure masks, where the window manager
        // receives it, not to the window itself.
        XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        // Without a window manager the window is mapped, raised and given the focus directly.
        XMapRaised(display_, as_window(window));
        XSetInputFocus(display_, as_window(window), RevertToParent, CurrentTime);
    }
    XFlush(display_);
}

void X11ForeignWindows::focus(NativeWindow window)
{
    XSetInputFocus(display_, as_window(window), RevertToParent, CurrentTime);
    XFlush(display_);
}

}  // namespace tunvex::linux_backend
