// Where dialogs open: centred on the primary screen, at 0 on an axis where
// the screen is smaller than the dialog.
#pragma once

#include <QPoint>
#include <QSize>

namespace tunvex {

QPoint dialog_position(QSize screen, QSize dialog);

// The primary screen's size in pixels (0 × 0 without a screen).
QSize primary_screen_size();

}  // namespace tunvex
