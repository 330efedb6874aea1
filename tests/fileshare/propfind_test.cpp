// PROPFIND: the documents byte for byte (golden files), their escaping and
// dates, and the answers of a running share by depth.
#include "share_fixture.hpp"

#include "fileshare/dav_xml.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tunvex::fileshare::test {
namespace {

// Reads a golden document from the source tree in binary mode so its bytes compare exactly; a
// missing file yields an empty string and the comparison fails.
std::string golden(const std::string& name)
{
    std::ifstream in(std::string(TUNVEX_SOURCE_DIR) + "/tests/fileshare/golden/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr std::int64_t jan5 = 1641376800;   // Wed, 05 Jan 2022 10:00:00 GMT
constexpr std::int64_t jan15 = 1642240800;  // Sat, 15 Jan 2022 10:00:00 GMT

TEST(PropfindDocument, MatchesTheGoldenFiles)
{
    // Each entry is a name, a size, a folder flag and a modification time; the names cover a
    // blank, XML specials, non-ASCII bytes with percent and quotes, and a byte never valid in
    // UTF-8.
    const std::vector<DavEntry> entries = {
        {"a b", 0, true, jan5},
        {"x&y<1>.txt", 42, false, jan15},
        {"\xE4\xB8\xAD\xE6\x96\x87%'\".txt", 7, false, jan5},
        {"bad\xFF.bin", 1, false, jan5},
    };
    EXPECT_EQ(propfind_listing_answer("docs/sub dir", entries), golden("propfind_listing.xml"));
    // An empty listing of the root has a golden document of its own.
    EXPECT_EQ(propfind_listing_answer("", {}), golden("propfind_listing_root.xml"));
    EXPECT_EQ(propfind_folder_answer("docs/a b"), golden("propfind_folder.xml"));
    EXPECT_EQ(propfind_file_answer("docs/x&y<1>.txt", {"x&y<1>.txt", 42, false, jan15}),
              golden("propfind_file.xml"));
    EXPECT_EQ(object_not_found_document(), golden("object_not_found.xml"));
}

TEST(PropfindDocument, DatesHaveAZeroPaddedDay)
{
    EXPECT_EQ(format_dav_date(jan5), "Wed, 05 Jan 2022 10:00:00 GMT");
    EXPECT_EQ(format_dav_date(jan15), "Sat, 15 Jan 2022 10:00:00 GMT");
    // Time zero checks the epoch date, again with a padded day.
    EXPECT_EQ(format_dav_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(PropfindDocument, EscapesNamesAndEncodesHrefs)
{
    struct Case {
        std::string in, xml, href;
    };
    // Percent stays literal in XML but becomes %25 in the href, and slashes pass through both.
    // Invalid or control bytes become one replacement sequence each in XML while the href
    // percent-encodes the raw bytes, so the overlong pair gives two sequences and the three-byte
    // surrogate three.
    const Case cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt", "plain-name_1.txt"},
        {"a b&c", "a b&amp;c", "a%20b%26c"},
        {"<x>\"'", "&lt;x&gt;&quot;&apos;", "%3Cx%3E%22%27"},
        {"50%", "50%", "50%25"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD", "%E4%B8%AD"},
        {"a\xC0\xAF", "a\xEF\xBF\xBD\xEF\xBF\xBD", "a%C0%AF"},  // overlong '/': replaced, never a separator
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "%ED%A0%80"},  // a surrogate
        {"tab\x01", "tab\xEF\xBF\xBD", "tab%01"},
        {"dir/file", "dir/file", "dir/file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_xml(c.in), c.xml) << c.in;
        EXPECT_EQ(url_encode_href(c.in), c.href) << c.in;
    }
}

class Propfind : public ShareTest {
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        // One five-byte file whose access and modification times are set to jan5, so its size and
        // date match the documents expected in AnswersByDepth.
        std::filesystem::create_directory(root_ / "dir");
        write_file(root_ / "dir" / "f.txt", "12345");
        const struct timespec t[2] = {{jan5, 0}, {jan5, 0}};
        ::utimensat(AT_FDCWD, (root_ / "dir" / "f.txt").c_str(), t, 0);
    }
};

TEST_F(Propfind, AnswersByDepth)
{
    struct Case {
        const char* target;
        const char* depth;  // nullptr: no header
        int status;
        std::string expected;  // "" : empty body
    };
    // The expected bodies come from the same builders the golden test checks, fed the fixture's
    // size and time.
    const std::string file = propfind_file_answer("dir/f.txt", {"f.txt", 5, false, jan5});
    const std::string folder = propfind_folder_answer("dir");
    const std::string listing = propfind_listing_answer("dir", {{"f.txt", 5, false, jan5}});
    // A file answers with its own entry at any depth or none; a folder gives its own entry at
    // depth 0 and a listing at 1, with a trailing slash or a "./" segment making no difference.
    // Depth 2 answers 200 with an empty body.
    const Case cases[] = {
        {"/dir/f.txt", "0", 207, file},
        {"/dir/f.txt", nullptr, 207, file},
        {"/dir/f.txt", "infinity", 207, file},
        {"/dir/f.txt", "1", 207, file},  // a file's own entry, not a folder's
        {"/dir", "0", 207, folder},
        {"/dir/", "0", 207, folder},
        {"/dir", "1", 207, listing},
        {"/./dir/", "1", 207, listing},
        {"/dir", "2", 200, ""},
        {"/missing", "0", 404, ""},
        {"/missing", "1", 404, ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> h;
        if (c.depth)
            h["Depth"] = c.depth;
        const auto r = request(port_, "PROPFIND", c.target, h);
        const std::string what = std::string(c.target) + " depth " + (c.depth ? c.depth : "none");
        EXPECT_EQ(r.result_int(), c.status) << what;
        // Body and Content-Type are checked only below 400, so the empty 200 for depth 2 must
        // still carry the XML type while 404 bodies go unchecked.
        if (c.status < 400) {
            EXPECT_EQ(r.body(), c.expected) << what;
            EXPECT_EQ(r["Content-Type"], "text/xml; charset=UTF-8") << what;
        }
    }
}

TEST_F(Propfind, ListsEveryNameEscapedAndHidesUnfinishedUploads)
{
    const std::vector<std::string> names = {"a b", "x&y.txt", "<tag>", "100%", "\xE4\xB8\xAD\xE6\x96\x87"};
    for (const auto& n : names)
        write_file(root_ / n, "z");
    // A file with the upload prefix must not show up in the listing at all.
    write_file(root_ / ".tunvex-upload-abc123", "partial");
    const auto r = request(port_, "PROPFIND", "/", {{"Depth", "1"}});
    ASSERT_EQ(r.result_int(), 207);
    for (const auto& n : names) {
        EXPECT_NE(r.body().find("<d:href>/" + url_encode_href(n) + "</d:href>"), std::string::npos) << n;
        EXPECT_NE(r.body().find("<d:displayname>" + escape_xml(n) + "</d:displayname>"), std::string::npos) << n;
    }
    EXPECT_EQ(r.body().find("tunvex-upload"), std::string::npos);
    // The folder made in SetUp is listed with a trailing slash on its href.
    EXPECT_NE(r.body().find("<d:href>/dir/</d:href>"), std::string::npos);
}

}  // namespace
}  // namespace tunvex::fileshare::test
