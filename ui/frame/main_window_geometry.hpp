// Where the main window opens: its saved position when that lies well inside
// the screen, else centred; always 240 × 600, or 0 × 0 when a restored
// window starts hidden.
#pragma once

#include "model/records.hpp"

#include <QRect>
#include <QSize>

namespace tunvex {

inline constexpr int main_window_width = 240;
inline constexpr int main_window_height = 600;

QRect main_window_rect(QSize screen, const Tunvex::WindowInfo::MainWindow& saved);

}  // namespace tunvex
