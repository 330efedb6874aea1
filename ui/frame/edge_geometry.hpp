// Geometry of resizing a window by one of its edges: which zone of the edge
// the pointer is in, and the window rectangle after a drag. No widgets.
#pragma once

#include "ui/frame/layout_geometry.hpp"

namespace tunvex {

enum class edge_side { left, right, top, bottom };
enum class edge_zone { first_corner, edge, second_corner };
enum class window_corner { top_left, top_right, bottom_left, bottom_right };

// along: position from the edge's start; length: the window's height (left,
// right) or width (top, bottom).
edge_zone zone_at(int along, int length);

// The window corner a corner zone touches (first = top or left end).
window_corner corner_of(edge_side side, edge_zone zone);

// The rectangle after the pointer moved by (dx, dy) since the button went
// down on the edge. The opposite side stays put; no side passes min_w/min_h.
rect resized_rect(const rect& start, edge_side side, edge_zone zone, int dx, int dy, int min_w, int min_h);

}  // namespace tunvex
