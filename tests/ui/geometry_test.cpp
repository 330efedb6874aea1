// Window placement and edge resizing arithmetic.
#include "ui/frame/dialog_placement.hpp"
#include "ui/frame/edge_geometry.hpp"
#include "ui/frame/main_window_geometry.hpp"

#include <gtest/gtest.h>

using namespace tunvex;

// Centring on 1920x1080 gives (1920-240)/2 = 840 and (1080-600)/2 = 240. A saved position is kept
// only when x is below 1838 and y below 1028; 0,0 counts as a first start. inithide keeps the
// saved point with a 0x0 size, but a negative x still falls back to the centre. A screen smaller
// than the window puts it at 0,0.
TEST(MainWindowGeometry, SavedPositionOrCentre)
{
    struct row {
        QSize screen;
        int x, y;
        bool inithide;
        QRect expected;
    };
    const row rows[] = {
        {{1920, 1080}, 0, 0, false, {840, 240, 240, 600}},      // first start
        {{1920, 1080}, 1900, 100, false, {840, 240, 240, 600}},  // 1900 is not below 1838
        {{1920, 1080}, 1837, 100, false, {1837, 100, 240, 600}},
        {{1920, 1080}, 1838, 100, false, {840, 240, 240, 600}},
        {{1920, 1080}, 100, 1027, false, {100, 1027, 240, 600}},  // below 1078 - 50
        {{1920, 1080}, 100, 1028, false, {840, 240, 240, 600}},
        {{1920, 1080}, 100, 100, true, {100, 100, 0, 0}},
        {{1920, 1080}, 100, 100, false, {100, 100, 240, 600}},
        {{1920, 1080}, -5, 100, true, {840, 240, 240, 600}},
        {{200, 500}, 0, 0, false, {0, 0, 240, 600}},  // screen smaller than the window
        {{0, 0}, 10, 10, false, {0, 0, 240, 600}},
    };
    for (const auto& r : rows) {
        Tunvex::WindowInfo::MainWindow saved;
        saved.xpos = r.x;
        saved.ypos = r.y;
        saved.inithide = r.inithide;
        // Each row sets only the three saved fields the placement reads.
        EXPECT_EQ(main_window_rect(r.screen, saved), r.expected) << r.x << "," << r.y;
    }
}

TEST(DialogPlacement, CentredOrZero)
{
    // The dialog is centred: (1920-360)/2 = 780 and (1080-310)/2 = 385.
    EXPECT_EQ(dialog_position({1920, 1080}, {360, 310}), QPoint(780, 385));
    // Odd remainders round down: (1921-360)/2 = 780.5 gives 780.
    EXPECT_EQ(dialog_position({1921, 1081}, {360, 130}), QPoint(780, 475));
    // A screen narrower than the dialog puts it at x 0 instead of a negative x.
    EXPECT_EQ(dialog_position({300, 1080}, {360, 130}), QPoint(0, 475));
}

TEST(EdgeGeometry, ZonesAndCorners)
{
    // For a side 600 long, positions 0 to 7 are the first corner, 593 and above the second, and
    // everything between is plain edge.
    EXPECT_EQ(zone_at(5, 600), edge_zone::first_corner);
    EXPECT_EQ(zone_at(7, 600), edge_zone::first_corner);
    EXPECT_EQ(zone_at(8, 600), edge_zone::edge);
    EXPECT_EQ(zone_at(300, 600), edge_zone::edge);
    EXPECT_EQ(zone_at(592, 600), edge_zone::edge);
    EXPECT_EQ(zone_at(593, 600), edge_zone::second_corner);
    EXPECT_EQ(zone_at(595, 600), edge_zone::second_corner);
    // The first corner of a side is its top or left end, the second its bottom or right end.
    EXPECT_EQ(corner_of(edge_side::left, edge_zone::first_corner), window_corner::top_left);
    EXPECT_EQ(corner_of(edge_side::left, edge_zone::second_corner), window_corner::bottom_left);
    EXPECT_EQ(corner_of(edge_side::top, edge_zone::second_corner), window_corner::top_right);
    EXPECT_EQ(corner_of(edge_side::bottom, edge_zone::second_corner), window_corner::bottom_right);
}

TEST(EdgeGeometry, DraggedSidesMoveAndTheOppositeStays)
{
    // Fields are x, y, width, height; the last two arguments of each call are the minimum width
    // and height.
    const rect start{100, 100, 240, 600};
    // Left edge: only the left side moves.
    EXPECT_EQ(resized_rect(start, edge_side::left, edge_zone::edge, 20, 50, 120, 120), (rect{120, 100, 220, 600}));
    // Its top-left corner zone moves the top as well.
    EXPECT_EQ(resized_rect(start, edge_side::left, edge_zone::first_corner, 20, 30, 120, 120), (rect{120, 130, 220, 570}));
    // Right and bottom sides change the size only.
    EXPECT_EQ(resized_rect(start, edge_side::right, edge_zone::second_corner, 10, 10, 120, 120), (rect{100, 100, 250, 610}));
    // A top edge ignores the horizontal move: y rises by 40 and the height grows by 40.
    EXPECT_EQ(resized_rect(start, edge_side::top, edge_zone::edge, 5, -40, 120, 120), (rect{100, 60, 240, 640}));
    // No side passes the minimum size, however far the pointer goes.
    EXPECT_EQ(resized_rect(start, edge_side::left, edge_zone::edge, 500, 0, 120, 120), (rect{220, 100, 120, 600}));
    // Height clamps at the 120 minimum while y stays, since only the bottom side moves.
    EXPECT_EQ(resized_rect(start, edge_side::bottom, edge_zone::edge, 0, -900, 120, 120), (rect{100, 100, 240, 120}));
}
