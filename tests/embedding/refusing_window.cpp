// Test helper: a program that takes the window manager's close request and
// does not close. Opens one 700 x 400 window marked with _NET_WM_PID, writes
// "asked" to the file named by its argument each time it is asked to close,
// and stays until killed, until its X server goes away, or for two minutes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 700, 400, 0, 0, 0xc0c0c0);
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    Atom delete_atom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, win, &delete_atom, 1);
    XStoreName(d, win, "refusing");
    XMapWindow(d, win);
    XFlush(d);
    alarm(120);
    XEvent event;
    while (true) {
        XNextEvent(d, &event);  // Xlib ends the process when the server goes
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == delete_atom)
            std::ofstream(argv[1], std::ios::app) << "asked\n";
    }
}
