/*
 * Picks the main window's opening rectangle from the screen size and the saved position.
 */
#include "ui/frame/main_window_geometry.hpp"

namespace tunvex {

namespace {

// 2·⌊(n − 1) / 2⌋, with ⌊(n − 1) / 2⌋ taken as 0 for an empty screen.
int even_below(int n)
{
    return n <= 0 ? 0 : 2 * ((n - 1) / 2);
}

int centred(int screen, int size)
{
    return screen < size ? 0 : (screen - size) / 2;
}

}  // namespace

QRect main_window_rect(QSize screen, const Tunvex::WindowInfo::MainWindow& saved)
{
    // On a 1920 × 1080 screen a saved position is kept only for x in 1..1837 and y in 1..1027;
    // otherwise the window is centred at (840, 240).
    const bool restore = saved.xpos > 0 && saved.xpos < even_below(screen.width()) - 80 && saved.ypos > 0 &&
                         saved.ypos < even_below(screen.height()) - 50;
    if (restore) {
        if (saved.inithide)
            return QRect(saved.xpos, saved.ypos, 0, 0);
        return QRect(saved.xpos, saved.ypos, main_window_width, main_window_height);
    }
    return QRect(centred(screen.width(), main_window_width), centred(screen.height(), main_window_height),
                 main_window_width, main_window_height);
}

}  // namespace tunvex
