/*
 * Turns mouse events on a window's edge widgets into cursor shapes and resizes. add_edge registers
 * an edge and filters its events. Hovering sets the cursor for the zone under the pointer. A left
 * press grabs the mouse and records the zone, the pointer and the window geometry. Each move
 * recomputes the geometry from that start, and the release ends the drag.
 */
#include "ui/frame/edge_resizer.hpp"

#include <QMouseEvent>

namespace tunvex {

edge_resizer::edge_resizer(QWidget& window, std::function<void()> after_resize)
    : QObject(&window), window_(&window), after_resize_(std::move(after_resize))
{
}

void edge_resizer::add_edge(QWidget* edge, edge_side side)
{
    edges_.push_back({edge, side});
    // Tracking delivers moves while no button is pressed, which the hover cursor needs.
    edge->setMouseTracking(true);
    edge->installEventFilter(this);
}

Qt::CursorShape edge_resizer::straight_cursor(edge_side side)
{
    return side == edge_side::left || side == edge_side::right ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

Qt::CursorShape edge_resizer::corner_cursor(window_corner corner)
{
    return corner == window_corner::top_left || corner == window_corner::bottom_right ? Qt::SizeFDiagCursor
                                                                                      : Qt::SizeBDiagCursor;
}

const edge_resizer::edge_entry* edge_resizer::entry_of(QObject* watched) const
{
    for (const auto& e : edges_) {
        if (e.widget == watched)
            return &e;
    }
    return nullptr;
}

int edge_resizer::along(const edge_entry& e, QPoint local) const
{
    return e.side == edge_side::left || e.side == edge_side::right ? local.y() : local.x();
}

int edge_resizer::length(const edge_entry& e) const
{
    return e.side == edge_side::left || e.side == edge_side::right ? window_->height() : window_->width();
}

bool edge_resizer::eventFilter(QObject* watched, QEvent* event)
{
    const edge_entry* e = entry_of(watched);
    // Events of unregistered widgets pass through, and the QPointer checks skip an edge or window
    // that is already gone.
    if (!e || !e->widget || !window_)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (dragged_ == e) {
            // The offset is measured from the press point, not from the last move, so after a
            // clamp the size follows the pointer back when it returns.
            const QPoint d = m->globalPosition().toPoint() - press_global_;
            rect r = resized_rect(press_rect_, e->side, drag_zone_, d.x(), d.y(), min_width, min_height);
            window_->setGeometry(r.x, r.y, r.w, r.h);
            if (after_resize_)
                after_resize_();
            return true;
        }
        // While another edge is being dragged, this edge neither changes its cursor nor consumes
        // the move.
        if (dragged_)
            return false;
        edge_zone zone = zone_at(along(*e, m->position().toPoint()), length(*e));
        e->widget->setCursor(zone == edge_zone::edge ? straight_cursor(e->side) : corner_cursor(corner_of(e->side, zone)));
        hover_zone_ = zone;
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() != Qt::LeftButton)
            return false;
        // The grab keeps moves coming to this thin edge widget after the pointer leaves it.
        e->widget->grabMouse();
        dragged_ = e;
        // The zone is fixed at the press, so a drag that slides along the edge keeps moving the
        // same sides.
        drag_zone_ = zone_at(along(*e, m->position().toPoint()), length(*e));
        press_global_ = m->globalPosition().toPoint();
        const QRect g = window_->geometry();
        press_rect_ = {g.x(), g.y(), g.width(), g.height()};
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (dragged_ != e)
            return false;
        e->widget->releaseMouse();
        dragged_ = nullptr;
        return true;
    case QEvent::Leave:
        // Only a corner cursor is reset, because a middle zone already shows the straight cursor.
        if (!dragged_ && hover_zone_ && *hover_zone_ != edge_zone::edge) {
            e->widget->setCursor(straight_cursor(e->side));
            hover_zone_.reset();
        }
        return false;
    default:
        return false;
    }
}

}  // namespace tunvex
