/*
 * Draws a three-state button from one picture. The current state picks a slice whose width is the
 * picture width divided by state_count, and paintEvent scales that slice into the button. Mouse
 * enter and leave set the hover flag and ask for a repaint.
 */
#include "ui/frame/image_button.hpp"

#include <QPainter>

namespace tunvex {

image_button::image_button(QWidget* parent, const QString& picture_file) : QAbstractButton(parent), picture_(picture_file)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

image_button::state image_button::current_state() const
{
    // A pressed button shows the pressed slice even while hovered.
    if (isDown())
        return state::pressed;
    return hovered_ ? state::hovered : state::normal;
}

QSize image_button::sizeHint() const
{
    if (picture_.isNull())
        return {16, 16};
    return {picture_.width() / state_count, picture_.height()};
}

void image_button::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    const int slice_w = picture_.width() / state_count;
    const QRect source(slice_w * static_cast<int>(current_state()), 0, slice_w, picture_.height());
    // Keep the picture's proportions and centre it in the button.
    QSize target_size = source.size().scaled(size(), Qt::KeepAspectRatio);
    QRect target(QPoint((width() - target_size.width()) / 2, (height() - target_size.height()) / 2), target_size);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, picture_, source);
}

void image_button::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void image_button::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace tunvex
