// Resizing a frameless window by its four edge widgets: the cursor follows
// the zone under the pointer (corner zones resize two sides), and a drag
// moves the sides of that zone.
#pragma once

#include "ui/frame/edge_geometry.hpp"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>

namespace tunvex {

class edge_resizer : public QObject {
public:
    static constexpr int min_width = 120;
    static constexpr int min_height = 120;

    // after_resize runs after every move of the window (the skin lays its
    // header out again there).
    edge_resizer(QWidget& window, std::function<void()> after_resize);

    void add_edge(QWidget* edge, edge_side side);

    static Qt::CursorShape straight_cursor(edge_side side);
    static Qt::CursorShape corner_cursor(window_corner corner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct edge_entry {
        QPointer<QWidget> widget;
        edge_side side;
    };

    const edge_entry* entry_of(QObject* watched) const;
    int along(const edge_entry& e, QPoint local) const;
    int length(const edge_entry& e) const;

    QPointer<QWidget> window_;
    std::function<void()> after_resize_;
    std::deque<edge_entry> edges_;  // a deque keeps dragged_ valid
    std::optional<edge_zone> hover_zone_;
    const edge_entry* dragged_ = nullptr;
    edge_zone drag_zone_ = edge_zone::edge;
    QPoint press_global_;
    rect press_rect_;
};

}  // namespace tunvex
