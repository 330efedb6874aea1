// Division texts of the program's windows laid out by hand-computed rectangles.
#include "ui/frame/division.hpp"
#include "ui/frame/form_skin.hpp"
#include "ui/frame/layout_geometry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tunvex;

namespace {

// The frame texts of the skin around a content text, as the windows use them.
const std::string main_frame = "<<weight=2 leftedge><vertical <weight=2 topedge>\n\t\t\t\t<weight=56 header >\n\t\t\t\t";
// Only the header weight differs from the main frame, 36 against 56; tabs and line ends between
// tags are ignored by the parser.
const std::string dialog_frame = "<<weight=2 leftedge><vertical <weight=2 topedge>\n\t\t\t<weight=36 header >\n\t\t\t";
// Closes the column and the outer row after the content, adding the bottom and right edges, so the
// content fills what is left.
const std::string frame_end = "<weight=2 bottomedge>><weight=2 rightedge>>";

// Throwing instead of returning an empty rect makes a missing field fail with its name.
rect area_of(const field_map& m, const std::string& name)
{
    auto it = m.find(name);
    if (it == m.end())
        throw std::runtime_error("no field " + name);
    return it->second.area;
}

}  // namespace

TEST(Division, ReadsAttributesInAnyOrderWithBlanksAroundEquals)
{
    // A bare word is the field name, "vertical" stacks children top to bottom, and a plain number
    // weight is in pixels.
    division root = parse_division("<vertical weight = 30 margin = [16, 12, 18, 0] gap=4 name>< weight=25% other >");
    ASSERT_EQ(root.children.size(), 2u);
    const division& a = root.children[0];
    EXPECT_TRUE(a.vertical);
    EXPECT_EQ(a.weight_type, division::weight_kind::pixels);
    EXPECT_EQ(a.weight, 30);
    EXPECT_EQ(a.margin, (margin_box{16, 12, 18, 0}));
    EXPECT_EQ(a.gap, 4);
    EXPECT_EQ(a.field, "name");
    EXPECT_EQ(root.children[1].weight_type, division::weight_kind::percent);
    EXPECT_EQ(root.children[1].weight, 25);
}

TEST(Division, MarginFormsCountTheirValues)
{
    // A bare margin value applies to all four sides, while one bracketed value sets the top only.
    EXPECT_EQ(parse_division("<margin=7 a>").children[0].margin, (margin_box{7, 7, 7, 7}));
    EXPECT_EQ(margin_from_values({3}), (margin_box{3, 0, 0, 0}));
    // Values run top, right, bottom, left; two values repeat as a pair and the missing left of
    // three values is 0.
    EXPECT_EQ(margin_from_values({5, 10}), (margin_box{5, 10, 5, 10}));
    EXPECT_EQ(margin_from_values({1, 2, 3}), (margin_box{1, 2, 3, 0}));
    EXPECT_EQ(margin_from_values({1, 2, 3, 4}), (margin_box{1, 2, 3, 4}));
}

TEST(Division, BadTextIsRefused)
{
    // Each text is refused: unclosed or stray brackets, a non-numeric weight, five margin values,
    // an unknown "grid" attribute and a stray "$".
    for (const char* bad : {"<a", "a>", "<weight=x a>", "<margin=[1,2,3,4,5] a>", "<grid=[2,2] a>", "<a $>"})
        EXPECT_THROW(parse_division(bad), std::invalid_argument) << bad;
}

TEST(Layout, MainWindowFrameAndTabs)
{
    // Rows are the default: two 2-pixel edges around a 236-wide column. The untitled tab_frame
    // takes the rest, 600-2-56-30-2 = 510.
    auto m = layout_fields(parse_division(main_frame + " <weight=30 swtab >  <tab_frame>" + frame_end), {0, 0, 240, 600});
    EXPECT_EQ(area_of(m, "leftedge"), (rect{0, 0, 2, 600}));
    EXPECT_EQ(area_of(m, "rightedge"), (rect{238, 0, 2, 600}));
    EXPECT_EQ(area_of(m, "topedge"), (rect{2, 0, 236, 2}));
    EXPECT_EQ(area_of(m, "header"), (rect{2, 2, 236, 56}));
    EXPECT_EQ(area_of(m, "swtab"), (rect{2, 58, 236, 30}));
    EXPECT_EQ(area_of(m, "tab_frame"), (rect{2, 88, 236, 510}));
    EXPECT_EQ(area_of(m, "bottomedge"), (rect{2, 598, 236, 2}));

    // Two tab buttons share the strip.
    auto tabs = split_field(m.at("swtab"), 2);
    // Without a gap split_field halves 236 into two 118-pixel parts.
    EXPECT_EQ(tabs[0], (rect{2, 58, 118, 30}));
    EXPECT_EQ(tabs[1], (rect{120, 58, 118, 30}));
}

TEST(Layout, HeadersOfBothStyles)
{
    // The unweighted title takes 236-30-30 = 176. menubtn starts at 176 with margin [16,12,18,0]:
    // y 16, width 30-12 = 18, height 56-16-18 = 22.
    auto main_header = layout_fields(
        parse_division("<title><weight = 30 margin = [16, 12, 18, 0] menubtn><weight = 30 margin = [20, 16, 22, 0] closebtn>"),
        {0, 0, 236, 56});
    EXPECT_EQ(area_of(main_header, "title"), (rect{0, 0, 176, 56}));
    EXPECT_EQ(area_of(main_header, "menubtn"), (rect{176, 16, 18, 22}));
    EXPECT_EQ(area_of(main_header, "closebtn"), (rect{206, 20, 14, 14}));

    auto dialog_header = layout_fields(
        parse_division("<margin=[6] title><weight = 30 margin = [8, 12, 8, 0] menubtn><weight = 30 margin = [10, 16, 10, 0] closebtn>"),
        {0, 0, 276, 36});
    EXPECT_EQ(area_of(dialog_header, "title"), (rect{0, 6, 216, 30}));  // [6] is the top only
    // closebtn starts at 276-30 = 246; margin [10,16,10,0] gives y 10, width 14 and height 16.
    EXPECT_EQ(area_of(dialog_header, "closebtn"), (rect{246, 10, 14, 16}));
}

TEST(Layout, LoginDialogMarginsWeightsAndGaps)
{
    const std::string content =
        "<vertical margin=[15,25,25,25] \n\t\t\t\t\t\t<vertical\n\t\t\t\t\t\t\t<weight=25 <weight=50 margin=[3] usrlabel><usr>>"
        "\n\t\t\t\t\t\t\t<>\n\t\t\t\t\t\t\t<weight=25 <weight=50 margin=[3] pswdlabel><pswd>>\n\t\t\t\t\t\t\t<>"
        "\n\t\t\t\t\t\t\t<weight=25 gap=10 checks>\n\t\t\t\t\t\t\t<>\n\t\t\t\t\t\t\t<weight=25 gap=10 buttons>"
        "\n\t\t\t\t\t\t> \n\t\t\t\t\t>\n\t\t\t\t   ";
    // The 170-pixel inner height loses 40 to the top and bottom margins and 100 to four 25-pixel
    // rows, so each of the three "<>" spacers gets 10; pswd sits at 53+25+10 = 88.
    auto m = layout_fields(parse_division(dialog_frame + content + frame_end), {0, 0, 280, 210});
    EXPECT_EQ(area_of(m, "header"), (rect{2, 2, 276, 36}));
    // The label's [3] margin trims its top only: y 56, height 22.
    EXPECT_EQ(area_of(m, "usrlabel"), (rect{27, 56, 50, 22}));
    EXPECT_EQ(area_of(m, "usr"), (rect{77, 53, 176, 25}));
    EXPECT_EQ(area_of(m, "pswd"), (rect{77, 88, 176, 25}));
    EXPECT_EQ(area_of(m, "buttons"), (rect{27, 158, 226, 25}));
    // split_field honours the gap: (226-10)/2 = 108, and the second part starts at 27+108+10 =
    // 145.
    auto checks = split_field(m.at("checks"), 2);
    EXPECT_EQ(checks[0], (rect{27, 123, 108, 25}));
    EXPECT_EQ(checks[1], (rect{145, 123, 108, 25}));
}

TEST(Layout, ServicesPageBannerTakesNoRoomWhileHidden)
{
    division page = parse_division("<vertical <weight=25 lab> <list>  >");
    // The third argument names hidden fields; a hidden field is absent from the map and its room
    // goes to the others.
    auto hidden = layout_fields(page, {0, 0, 236, 510}, {"lab"});
    EXPECT_EQ(hidden.count("lab"), 0u);
    EXPECT_EQ(area_of(hidden, "list"), (rect{0, 0, 236, 510}));

    auto shown = layout_fields(page, {0, 0, 236, 510});
    EXPECT_EQ(area_of(shown, "lab"), (rect{0, 0, 236, 25}));
    EXPECT_EQ(area_of(shown, "list"), (rect{0, 25, 236, 485}));
}

TEST(Layout, PercentagesTwoValueMarginsAndEvenSplits)
{
    // 25% of 201 rounds down to 50; the spare pixel of 151 goes to the later part.
    auto m = layout_fields(parse_division("<weight=25% a><margin=[5,10] b><c>"), {0, 0, 201, 50});
    EXPECT_EQ(area_of(m, "a"), (rect{0, 0, 50, 50}));
    // The 151 pixels left are split 75 / 76, and b loses 10 left and right, 5 top and bottom.
    EXPECT_EQ(area_of(m, "b"), (rect{60, 5, 55, 40}));
    EXPECT_EQ(area_of(m, "c"), (rect{125, 0, 76, 50}));

    auto three = layout_fields(parse_division("<margin=[1,2,3] a>"), {10, 10, 100, 50});
    // Margins [1,2,3] give top 1, right 2, bottom 3, left 0: 100-2 = 98 wide and 50-1-3 = 46 high.
    EXPECT_EQ(area_of(three, "a"), (rect{10, 11, 98, 46}));

    // Weights that overflow leave nothing to the others, never a negative size.
    auto over = layout_fields(parse_division("<weight=80 a><b>"), {0, 0, 50, 10});
    // b starts where a's 80 pixels end, past the 50-wide area, with width 0.
    EXPECT_EQ(area_of(over, "b"), (rect{80, 0, 0, 10}));
}

TEST(Layout, FieldsInsideAHiddenDivisionDisappear)
{
    // Hiding "bar" drops its children x and y too, and rest takes the full height.
    auto m = layout_fields(parse_division("<vertical <weight=20 bar <x><y>> <rest>>"), {0, 0, 100, 100}, {"bar"});
    EXPECT_EQ(m.count("x"), 0u);
    EXPECT_EQ(area_of(m, "rest"), (rect{0, 0, 100, 100}));
}
