/*
 * Sets up the fixed-size modal window the organization dialogs share and places it before it is
 * shown: centred on the owner's top-level window, or by dialog_position when there is no owner.
 */
#include "ui/organizations/plain_dialog.hpp"

#include "ui/frame/dialog_placement.hpp"
#include "ui/frame/qt_text.hpp"

namespace tunvex {

plain_dialog::plain_dialog(QWidget* owner, QSize size, std::string_view title)
    : QDialog(owner), layout_(*this)
{
    setModal(true);
    setWindowTitle(to_qstring(title));
    setFixedSize(size);
    if (owner) {
        const QRect frame = owner->window()->geometry();
        move(frame.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        move(dialog_position(primary_screen_size(), size));
    }
}

}  // namespace tunvex
