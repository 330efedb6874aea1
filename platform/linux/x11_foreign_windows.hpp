// Windows of other programs on X11, through one Xlib connection that lives as
// long as this object. Windows of other programs can vanish between any two
// calls, so the connection's errors are ignored for good: Xlib's default
// handler would end the whole client on the first BadWindow.
#pragma once

#include "platform/foreign_windows.hpp"

#include <memory>
#include <optional>
#include <set>

struct _XDisplay;

namespace tunvex::linux_backend {

class X11ForeignWindows final : public ForeignWindows {
public:
    // Connects to $DISPLAY; none when no X server answers.
    static std::unique_ptr<X11ForeignWindows> connect();
    ~X11ForeignWindows() override;

    X11ForeignWindows(const X11ForeignWindows&) = delete;
    X11ForeignWindows& operator=(const X11ForeignWindows&) = delete;

    NativeWindow find_process_window(ProcessId pid, int min_width, int min_height) override;
    int event_descriptor() const override;
    void process_events(const std::function<void(NativeWindow)>& on_destroyed) override;
    bool exists(NativeWindow window) override;
    void watch(NativeWindow window) override;
    bool framed_by_desktop(NativeWindow window) override;
    void withdraw(NativeWindow window) override;
    void embed(NativeWindow window, NativeWindow parent) override;
    void fit(NativeWindow window, int width, int height) override;
    WindowGeometry geometry(NativeWindow window) override;
    NativeWindow parent(NativeWindow window) override;
    bool visible(NativeWindow window) override;
    void give_back(NativeWindow window) override;
    bool request_close(NativeWindow window) override;
    void bring_to_front(NativeWindow window) override;
    void focus(NativeWindow window) override;

private:
    explicit X11ForeignWindows(_XDisplay* display);
    unsigned long atom(const char* name);

    _XDisplay* display_;
    std::set<NativeWindow> watched_;
};

}  // namespace tunvex::linux_backend
