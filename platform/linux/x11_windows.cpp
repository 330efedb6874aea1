/*
 * Opens a short-lived X connection on $DISPLAY just to read the default screen's pixel size; the
 * unique_ptr with DisplayCloser closes it on every return.
 */
#include "platform/linux/x11_windows.hpp"

#include <X11/Xlib.h>

#include <memory>

namespace tunvex::linux_backend {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

}  // namespace

std::optional<ScreenSize> x11_screen_size()
{
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d)
        return std::nullopt;
    int screen = DefaultScreen(d.get());
    return ScreenSize{DisplayWidth(d.get(), screen), DisplayHeight(d.get(), screen)};
}

}  // namespace tunvex::linux_backend
