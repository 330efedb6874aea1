/*
 * Rectangle arithmetic for resizing by an edge. zone_at splits an edge into two 8-pixel corner
 * zones and a middle, corner_of maps a corner zone to the window corner it touches, and
 * resized_rect moves the sides that zone selects, clamped so the rectangle keeps the minimum size.
 */
#include "ui/frame/edge_geometry.hpp"

#include <algorithm>

namespace tunvex {

edge_zone zone_at(int along, int length)
{
    // Example with length 200: along 0 to 7 is the first corner, and 193 and above is the second.
    // When the length is 15 or less the zones overlap, and the first corner wins because it is
    // tested first.
    if (along <= 7)
        return edge_zone::first_corner;
    if (along > length - 8)
        return edge_zone::second_corner;
    return edge_zone::edge;
}

window_corner corner_of(edge_side side, edge_zone zone)
{
    const bool first = zone == edge_zone::first_corner;
    switch (side) {
    case edge_side::left:
        return first ? window_corner::top_left : window_corner::bottom_left;
    case edge_side::right:
        return first ? window_corner::top_right : window_corner::bottom_right;
    case edge_side::top:
        return first ? window_corner::top_left : window_corner::top_right;
    case edge_side::bottom:
        return first ? window_corner::bottom_left : window_corner::bottom_right;
    }
    // Reached only for a value outside the enum.
    return window_corner::top_left;
}

namespace {

struct moving_sides {
    bool left = false, right = false, top = false, bottom = false;
};

moving_sides sides_of(edge_side side, edge_zone zone)
{
    moving_sides m;
    if (zone == edge_zone::edge) {
        m.left = side == edge_side::left;
        m.right = side == edge_side::right;
        m.top = side == edge_side::top;
        m.bottom = side == edge_side::bottom;
        return m;
    }
    switch (corner_of(side, zone)) {
    case window_corner::top_left: m.top = m.left = true; break;
    case window_corner::top_right: m.top = m.right = true; break;
    case window_corner::bottom_left: m.bottom = m.left = true; break;
    case window_corner::bottom_right: m.bottom = m.right = true; break;
    }
    return m;
}

}  // namespace

rect resized_rect(const rect& start, edge_side side, edge_zone zone, int dx, int dy, int min_w, int min_h)
{
    const moving_sides m = sides_of(side, zone);
    int left = start.x, top = start.y;
    int right = start.x + start.w, bottom = start.y + start.h;
    // Each moving side is clamped against the fixed opposite side. Example: start
    // {100,100,300,200}, left edge, dx 250, min_w 120 gives left = min(350, 280) = 280 and a width
    // of 120.
    if (m.left)
        left = std::min(left + dx, right - min_w);
    if (m.right)
        right = std::max(right + dx, left + min_w);
    if (m.top)
        top = std::min(top + dy, bottom - min_h);
    if (m.bottom)
        bottom = std::max(bottom + dy, top + min_h);
    return {left, top, right - left, bottom - top};
}

}  // namespace tunvex
