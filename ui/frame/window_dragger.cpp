/*
 * Each handle's events pass through eventFilter, which records the press point and the window
 * position and then moves the window by the mouse's offset from that press.
 */
#include "ui/frame/window_dragger.hpp"

#include <QMouseEvent>

namespace tunvex {

window_dragger::window_dragger(QWidget& target) : QObject(&target), target_(&target) {}

void window_dragger::add_handle(QWidget* handle)
{
    handle->installEventFilter(this);
}

bool window_dragger::eventFilter(QObject*, QEvent* event)
{
    // Once the window is gone, every event passes through untouched.
    if (!target_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        dragging_ = true;
        press_global_ = e->globalPosition().toPoint();
        press_window_pos_ = target_->pos();
        return true;
    }
    case QEvent::MouseMove: {
        if (!dragging_)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        // With the window at (100,100), a press at (500,300) and the mouse now at (520,310), the
        // window goes to (120,110).
        target_->move(press_window_pos_ + (e->globalPosition().toPoint() - press_global_));
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!dragging_)
            return false;
        dragging_ = false;
        return true;
    default:
        return false;
    }
}

}  // namespace tunvex
