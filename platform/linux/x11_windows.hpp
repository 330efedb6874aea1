// The primary screen's size, from a short connection of its own, so that it
// also answers where no window work is done.
#pragma once

#include "platform/platform.hpp"

#include <optional>

namespace tunvex::linux_backend {

// Size of the default screen of $DISPLAY; none without a display.
std::optional<ScreenSize> x11_screen_size();

}  // namespace tunvex::linux_backend
