// What the client needs from the X server: the primary screen's size and the
// top-level window of a process. Each call opens its own short connection, so
// nothing X-related outlives it.
#pragma once

#include "platform/platform.hpp"

#include <optional>

namespace tunvex::linux_backend {

// Size of the default screen of $DISPLAY; none without a display.
std::optional<ScreenSize> x11_screen_size();

// First top-level window (topmost first) with _NET_WM_PID equal to pid whose
// outer size is wider than min_width and taller than min_height.
NativeWindow x11_find_process_window(ProcessId pid, int min_width, int min_height);

}  // namespace tunvex::linux_backend
