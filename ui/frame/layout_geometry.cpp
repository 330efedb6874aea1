/*
 * Computes field rectangles from a parsed division tree without touching widgets. layout_fields
 * walks the tree with layout_pass. Each division gets its slot minus its margin, and that area is
 * split among its shown children. split_field then divides one field's area among its widgets.
 */
#include "ui/frame/layout_geometry.hpp"

#include <algorithm>

namespace tunvex {

namespace {

rect shrink(rect r, const margin_box& m)
{
    r.x += m.left;
    r.y += m.top;
    // Width and height never go below zero when the margins exceed the slot.
    r.w = std::max(0, r.w - m.left - m.right);
    r.h = std::max(0, r.h - m.top - m.bottom);
    return r;
}

// Splits length into n parts that differ by at most one pixel and add up.
int share(int length, int n, int i)
{
    // For length 10 and n 3 the parts are 3, 3 and 4; the 64-bit product keeps length times i from
    // overflowing.
    return static_cast<int>(static_cast<long long>(length) * (i + 1) / n - static_cast<long long>(length) * i / n);
}

class layout_pass {
public:
    layout_pass(field_map& out, const std::set<std::string, std::less<>>& hidden) : out_(out), hidden_(hidden) {}

    void place(const division& d, rect slot)
    {
        rect inner = shrink(slot, d.margin);
        // A named field is recorded before its children, with the area after its own margin; a
        // later division with the same name overwrites it.
        if (!d.field.empty())
            out_[d.field] = field_area{inner, d.vertical, d.gap};

        std::vector<const division*> shown;
        for (const auto& child : d.children) {
            if (!is_hidden(child))
                shown.push_back(&child);
        }
        if (shown.empty())
            return;

        // Pixel weights take their value and percent weights that share of the length, e.g. 25% of
        // 200 is 50; unweighted children split what remains evenly.
        const int length = d.vertical ? inner.h : inner.w;
        std::vector<int> sizes(shown.size(), -1);
        int fixed = 0;
        int free_count = 0;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const division& c = *shown[i];
            if (c.weight_type == division::weight_kind::pixels)
                sizes[i] = static_cast<int>(c.weight);
            else if (c.weight_type == division::weight_kind::percent)
                sizes[i] = static_cast<int>(length * c.weight / 100.0);
            if (sizes[i] >= 0)
                fixed += sizes[i];
            else
                ++free_count;
        }
        // If the fixed sizes exceed the length, free children get zero and the fixed ones run past
        // the end.
        const int rest = std::max(0, length - fixed);
        int next_free = 0;
        for (int& s : sizes) {
            if (s < 0)
                s = share(rest, free_count, next_free++);
        }

        int at = d.vertical ? inner.y : inner.x;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            rect child_slot = d.vertical ? rect{inner.x, at, inner.w, sizes[i]} : rect{at, inner.y, sizes[i], inner.h};
            at += sizes[i];
            place(*shown[i], child_slot);
        }
    }

private:
    bool is_hidden(const division& d) const { return !d.field.empty() && hidden_.count(d.field) != 0; }

    field_map& out_;
    const std::set<std::string, std::less<>>& hidden_;
};

}  // namespace

field_map layout_fields(const division& root, rect area, const std::set<std::string, std::less<>>& hidden)
{
    field_map out;
    layout_pass(out, hidden).place(root, area);
    return out;
}

std::vector<rect> split_field(const field_area& field, std::size_t count)
{
    std::vector<rect> parts;
    if (count == 0)
        return parts;
    const rect& a = field.area;
    const int n = static_cast<int>(count);
    // Gaps come off first: 100 pixels with gap 5 and three widgets leave 90 to share, so parts of
    // 30 start at 0, 35 and 70.
    const int length = std::max(0, (field.vertical ? a.h : a.w) - field.gap * (n - 1));
    int at = field.vertical ? a.y : a.x;
    for (int i = 0; i < n; ++i) {
        int s = share(length, n, i);
        parts.push_back(field.vertical ? rect{a.x, at, a.w, s} : rect{at, a.y, s, a.h});
        at += s + field.gap;
    }
    return parts;
}

}  // namespace tunvex
