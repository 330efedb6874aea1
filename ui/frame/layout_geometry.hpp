// Pure geometry of a division tree: where each named field lies inside an
// area, and how the widgets of a field share it. No widgets, no display.
#pragma once

#include "ui/frame/division.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tunvex {

struct rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool operator==(const rect&) const = default;
};

struct field_area {
    rect area;            // the field's division after its margin
    bool vertical = false;
    int gap = 0;
};

using field_map = std::map<std::string, field_area, std::less<>>;

// Lays the tree out in area. A division whose field is in hidden takes no
// room, and neither its field nor the fields below it appear in the result.
field_map layout_fields(const division& root, rect area, const std::set<std::string, std::less<>>& hidden = {});

// count widgets side by side along the field's direction, gap pixels apart.
std::vector<rect> split_field(const field_area& field, std::size_t count);

}  // namespace tunvex
