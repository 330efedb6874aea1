// Where the portal window opens: at its stored position when that lies well
// inside the primary screen, else centred.
#pragma once

#include "ui/portal/pm_records.hpp"

namespace tunvex::portal {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowRect&) const = default;
};

constexpr int portal_width = 240;
constexpr int portal_height = 600;

WindowRect portal_window_rect(int screen_width, int screen_height, const PmUI::WindowInfo::MainWindow& stored);

}  // namespace tunvex::portal
