#include "ui/portal/portal_geometry.hpp"

namespace tunvex::portal {

WindowRect portal_window_rect(int screen_width, int screen_height, const PmUI::WindowInfo::MainWindow& stored)
{
    // Positions in 64 bits: stored values come from a file and may be anything.
    const long long right_limit = 2LL * ((screen_width - 1) / 2) - 80;
    const long long bottom_limit = 2LL * ((screen_height - 1) / 2) - 50;
    if (stored.xpos > 0 && stored.xpos < right_limit && stored.ypos > 0 && stored.ypos < bottom_limit) {
        if (stored.inithide)
            return {stored.xpos, stored.ypos, 0, 0};
        return {stored.xpos, stored.ypos, portal_width, portal_height};
    }
    return {(screen_width - portal_width) / 2, (screen_height - portal_height) / 2, portal_width, portal_height};
}

}  // namespace tunvex::portal
