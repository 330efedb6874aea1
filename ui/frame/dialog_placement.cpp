/*
 * Centres a dialog within a screen size, with 0 on any axis where the dialog is larger.
 */
#include "ui/frame/dialog_placement.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace tunvex {

QPoint dialog_position(QSize screen, QSize dialog)
{
    // Example: a 1920-wide screen and an 800-wide dialog give x = 560. A dialog wider than the
    // screen gets 0.
    const int x = screen.width() < dialog.width() ? 0 : (screen.width() - dialog.width()) / 2;
    const int y = screen.height() < dialog.height() ? 0 : (screen.height() - dialog.height()) / 2;
    return {x, y};
}

QSize primary_screen_size()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

}  // namespace tunvex
