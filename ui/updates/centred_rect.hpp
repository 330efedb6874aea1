// Where the update and About windows open: centred on their owner's window,
// or by the dialog placement rule without an owner.
#pragma once

#include "ui/frame/dialog_placement.hpp"

#include <QRect>
#include <QWidget>

namespace tunvex {

inline QRect centred_rect(QWidget* owner, QSize size)
{
    if (!owner)
        return QRect(dialog_position(primary_screen_size(), size), size);
    const QPoint centre = owner->window()->geometry().center();
    return QRect(centre - QPoint(size.width() / 2, size.height() / 2), size);
}

}  // namespace tunvex
