// Test helper: opens one top-level window per "WIDTHxHEIGHT" argument, marks
// each with _NET_WM_PID, writes "ready" to the file named by the first
// argument, and stays until killed, until its X server goes away, or for at
// most a minute.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    unsigned long pid = static_cast<unsigned long>(getpid());
    for (int i = 2; i < argc; ++i) {
        unsigned w = 0;
        unsigned h = 0;
        if (std::sscanf(argv[i], "%ux%u", &w, &h) != 2)
            return 2;
        Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, w, h, 0, 0, 0);
        XChangeProperty(d, win, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(d, win);
    }
    XSync(d, False);
    std::ofstream(argv[1]) << "ready\n";
    alarm(60);
    XEvent event;
    while (true)
        XNextEvent(d, &event);  // Xlib ends the process when the server goes
}
