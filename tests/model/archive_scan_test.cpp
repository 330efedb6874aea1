/*
 * Tests two text scans over serialized XML archives. One lists the names of the top-level elements
 * that follow the archive header. The other truncates the text at the first count element whose
 * value the remaining text cannot hold.
 */
#include "model/archive_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                           "<!DOCTYPE boost_serialization>\n"
                           "<boost_serialization signature=\"serialization::archive\" version=\"19\">\n";

TEST(ArchiveScan, RootElementNames)
{
    const struct {
        std::string body;
        std::vector<std::string> names;
    } cases[] = {
        {"<a class_id=\"0\"><b>1</b><c><d>x</d></c></a>\n<e>2</e>\n</boost_serialization>\n<f/>", {"a", "e"}},
        {"<a><b>1</b></a><e><f>&lt;g&gt;", {"a", "e"}},  // cut off inside e
        {"<a>1</a><ab", {"a", "ab"}},                     // cut inside a tag
        {"</boost_serialization>", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tunvex::root_element_names(header + c.body), c.names) << c.body;
    // Without the boost_serialization header no element counts as a root element, so the list is
    // empty.
    EXPECT_TRUE(tunvex::root_element_names("<a>1</a>").empty());
}

TEST(ArchiveScan, CutsAtTheFirstCountTheRestCannotHold)
{
    const std::string items = "<item>1</item><item>2</item>";
    const struct {
        std::string text;
        std::size_t kept;
    } cases[] = {
        {"<x><count>2</count>" + items + "</x>", std::string::npos},
        {"<x><count>0</count></x>", std::string::npos},
        {"<x><count>1</count>" + items + "<count>9</count>" + items, 47},
        {"<x><count>99999999999999999999999</count>", 3},
    };
    for (const auto& c : cases) {
        auto text = c.text;
        // A kept length of npos keeps the whole text. In the third case "<x><count>1</count>" is
        // 19 bytes and the two 14-byte items bring it to 47, where the "<count>9" that cannot fit
        // begins; the overflowing count is cut at 3.
        tunvex::cut_at_implausible_count(text);
        EXPECT_EQ(text, c.text.substr(0, c.kept)) << c.text;
    }
}

}  // namespace
