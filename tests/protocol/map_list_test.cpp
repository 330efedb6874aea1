/*
 * Tests the "map:" list, whose CRLF-separated lines each carry up to ten comma-separated fields.
 * parse_map_list skips lines that are too short and keeps defaults for fields a line lacks, while
 * encode_map_list output parses back unchanged. MapListWriter builds the same text under a byte
 * bound and stops for good after the first line that does not fit.
 */
#include "protocol/map_list.hpp"

#include <gtest/gtest.h>

using namespace tunvex::protocol;

TEST(MapList, FullLinesGiveOneEntryEach)
{
    // Commas at the end of the second line still count as fields, so its last two strings come
    // back empty.
    auto entries = parse_map_list("map:\r\n1,devA,3389,2,pc,1,0,3,host,10.0.0.5\r\n2,devB,22,1,_,0,1,0,,");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (MapEntry{1, "devA", 3389, 2, "pc", "1", 0, 3, "host", "10.0.0.5"}));
    EXPECT_EQ(entries[1], (MapEntry{2, "devB", 22, 1, "_", "0", 1, 0, "", ""}));
}

TEST(MapList, ShortLinesAreSkippedAndPartialLinesKeepDefaults)
{
    // "1,2,3" and the empty line are dropped. The five-field line still counts and keeps defaults
    // for its missing fields.
    auto entries = parse_map_list("map:\r\n7,abc,3389,2,_\r\n1,2,3\r\n\r\n8,x,22,1,_,1,5,6,h");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (MapEntry{7, "abc", 3389, 2, "_", "", 0, 0, "", ""}));
    // Nine fields: the host fields need all ten.
    EXPECT_EQ(entries[1], (MapEntry{8, "x", 22, 1, "_", "1", 0, 0, "", ""}));
    EXPECT_TRUE(parse_map_list("map:").empty());
}

TEST(MapList, EncodeParsesBack)
{
    std::vector<MapEntry> entries{{3, "d1", 80, 1, "name", "1", 0, 2, "h", "1.2.3.4"}, {0, "d2", 0, 0, "_", "0", 0, 0, "", ""}};
    EXPECT_EQ(parse_map_list(encode_map_list(entries)), entries);
}

TEST(MapList, WriterStopsAtItsByteBound)
{
    const MapEntry line{3, "d1", 80, 1, "name", "1", 0, 2, "h", "1.2.3.4"};
    MapListWriter unbounded;
    ASSERT_TRUE(unbounded.add(line));
    const std::size_t one = unbounded.take().size();  // "map:" and one line
    // One line's cost, with its separator, is the single-line list minus the 4-byte "map:" prefix.
    const std::size_t per_line = one - 4;

    // With a 30-byte line, for example, the bound is 4 + 60 + 15 = 79, so two lines fit and the
    // third does not.
    MapListWriter out(4 + 2 * per_line + per_line / 2);
    EXPECT_TRUE(out.add(line));
    EXPECT_TRUE(out.add(line));
    // cut turns true only once an add has been refused.
    EXPECT_FALSE(out.cut());
    EXPECT_FALSE(out.add(line));
    EXPECT_TRUE(out.cut());
    const MapEntry short_line{4, "d", 1, 1, "_", "1", 0, 0, "", ""};
    EXPECT_FALSE(out.add(short_line)) << "nothing after a line that did not fit, so the list stays a prefix";
    const std::string text = out.take();
    EXPECT_EQ(text.size(), 4 + 2 * per_line);
    EXPECT_EQ(parse_map_list(text), (std::vector<MapEntry>{line, line}));

    // A bound equal to "map:" plus one line is inclusive.
    MapListWriter exact(one);
    EXPECT_TRUE(exact.add(line)) << "a line that ends right at the bound fits";
}
