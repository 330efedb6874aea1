#include "platform/linux/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace tunvex::linux_backend {
namespace {

// Windows can vanish between listing and asking about them; Xlib's default
// handler would end the process on the resulting BadWindow.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Swaps in the tolerant error handler for the life of one query.
class ErrorHandlerScope {
public:
    ErrorHandlerScope() : previous_(XSetErrorHandler(ignore_x_error)) {}
    ~ErrorHandlerScope() { XSetErrorHandler(previous_); }
    ErrorHandlerScope(const ErrorHandlerScope&) = delete;
    ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

private:
    XErrorHandler previous_;
};

std::optional<unsigned long> window_pid(Display* d, Window w, Atom pid_atom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> pid;
    if (data && type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return pid;
}

// Children of w, bottom to top; empty on failure.
std::vector<Window> children_of(Display* d, Window w)
{
    Window root = 0;
    Window parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(d, w, &root, &parent, &kids, &count) && kids)
        out.assign(kids, kids + count);
    if (kids)
        XFree(kids);
    return out;
}

// A window manager puts each client window into a frame; the client (which
// carries _NET_WM_PID) sits a level or two below the root's child.
bool owned_by(Display* d, Window w, Atom pid_atom, unsigned long pid, int depth)
{
    if (auto p = window_pid(d, w, pid_atom))
        return *p == pid;
    if (depth == 0)
        return false;
    for (Window child : children_of(d, w))
        if (owned_by(d, child, pid_atom, pid, depth - 1))
            return true;
    return false;
}

}  // namespace

std::optional<ScreenSize> x11_screen_size()
{
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d)
        return std::nullopt;
    int screen = DefaultScreen(d.get());
    return ScreenSize{DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)};
}

NativeWindow x11_find_process_window(ProcessId pid, int min_width, int min_height)
{
    if (pid <= 0)
        return 0;
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d)
        return 0;
    ErrorHandlerScope errors;
    Atom pid_atom = XInternAtom(d.get(), "_NET_WM_PID", True);
    if (pid_atom == None)
        return 0;  // no client has ever set it

    auto tops = children_of(d.get(), DefaultRootWindow(d.get()));
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        XWindowAttributes attr{};
        if (!XGetWindowAttributes(d.get(), *it, &attr))
            continue;
        int outer_w = attr.width + 2 * attr.border_width;
        int outer_h = attr.height + 2 * attr.border_width;
        if (outer_w <= min_width || outer_h <= min_height)
            continue;
        if (owned_by(d.get(), *it, pid_atom, static_cast<unsigned long>(pid), 2))
            return static_cast<NativeWindow>(*it);
    }
    return 0;
}

}  // namespace tunvex::linux_backend
