// Windows of other programs, as the client's window host needs them: find,
// watch, re-parent, fit, show, activate, ask to close and give back to the
// desktop. One object holds the whole client's connection to the window
// system; every call is made on the user-interface thread.
#pragma once

#include "platform/platform.hpp"

#include <functional>

namespace tunvex {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowGeometry&) const = default;
};

class ForeignWindows {
public:
    virtual ~ForeignWindows() = default;

    // The client window of process pid (the one that names the process) whose
    // top-level frame is wider than min_width and taller than min_height;
    // 0 when there is none.
    virtual NativeWindow find_process_window(ProcessId pid, int min_width, int min_height) = 0;

    // A descriptor that becomes readable when events wait; process_events
    // then handles them. Queued events may also be waiting without it
    // becoming readable, so call process_events after every batch of calls.
    virtual int event_descriptor() const = 0;
    // Reports each watched window that was destroyed since the last call.
    virtual void process_events(const std::function<void(NativeWindow)>& on_destroyed) = 0;

    virtual bool exists(NativeWindow window) = 0;
    // Destruction of window is reported by process_events from now on.
    virtual void watch(NativeWindow window) = 0;
    // True while the desktop's window manager holds window in a frame of its
    // own; such a window has to be withdrawn and released before it can move.
    virtual bool framed_by_desktop(NativeWindow window) = 0;
    // Asks the window manager to let go of window and hides it.
    virtual void withdraw(NativeWindow window) = 0;
    // Makes window a child of parent at (0, 0) with parent's size, shown.
    virtual void embed(NativeWindow window, NativeWindow parent) = 0;
    virtual void fit(NativeWindow window, int width, int height) = 0;
    virtual WindowGeometry geometry(NativeWindow window) = 0;
    virtual NativeWindow parent(NativeWindow window) = 0;
    virtual bool visible(NativeWindow window) = 0;
    // Makes window a top-level window of the desktop again, shown.
    virtual void give_back(NativeWindow window) = 0;
    // Sends the window manager's polite close request. False when the
    // program does not take that request, so asking cannot close it.
    virtual bool request_close(NativeWindow window) = 0;
    // Brings a top-level window to the front and activates it through the
    // window manager (and raises it directly, for desktops without one).
    virtual void bring_to_front(NativeWindow window) = 0;
    // Gives the keyboard focus to window.
    virtual void focus(NativeWindow window) = 0;
};

}  // namespace tunvex
