// The parsed form of a layout's division text: nested "<...>" divisions with
// direction, weight, margin, gap and an optional field name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunvex {

struct margin_box {
    int top = 0;
    int right = 0;
    int bottom = 0;
    int left = 0;

    bool operator==(const margin_box&) const = default;
};

struct division {
    enum class weight_kind { none, pixels, percent };

    bool vertical = false;
    weight_kind weight_type = weight_kind::none;
    double weight = 0;  // pixels, or percent of the parent's length
    margin_box margin;
    int gap = 0;
    std::string field;  // empty for an unnamed division
    std::vector<division> children;
};

// Parses a division text. The top level sits in an implicit horizontal root,
// which the result is. Throws std::invalid_argument on text it cannot read;
// layout texts are constants of the program, so that is a programming error.
division parse_division(std::string_view text);

// Margin values in the bracket form count: [t], [t,r], [t,r,b], [t,r,b,l].
margin_box margin_from_values(const std::vector<int>& values);

}  // namespace tunvex
