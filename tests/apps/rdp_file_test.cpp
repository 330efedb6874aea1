// The remote-desktop detection rule, the parameter markers and the file.
#include "ui/apps/rdp_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tunvex {
namespace {

TEST(RdpFile, DetectionRule)
{
    const struct {
        const char* path;
        bool rdp;
    } cases[] = {
        {"C:\\Windows\\System32\\mstsc.exe", true},
        {"D:\\x\\mstsc.exe", true},    // 14 characters
        {"C:\\mstsc.exe", false},      // 12 characters
        {"C:\\Tools\\MSTSC.EXE", false},
        {"C:\\Tools\\xmstsc.exe", false},
        {"/usr/local/mstsc.exe", true},
        {"", false},
    };
    // Each path is checked on its own, and the path goes into the failure message so a failing
    // case names itself; "C:\\mstsc.exe" is refused while the 14-character "D:\\x\\mstsc.exe"
    // passes, so the outcome depends on more than the file name.
    for (const auto& c : cases)
        EXPECT_EQ(is_rdp_launch(c.path), c.rdp) << c.path;
}

TEST(RdpFile, MarkerValues)
{
    const std::string params = "/v:127.0.0.1:50001 /w:1024 /h:768";
    EXPECT_EQ(rdp_marker_value(params, "/v:"), "127.0.0.1:50001");
    EXPECT_EQ(rdp_marker_value(params, "/w:"), "1024");
    EXPECT_EQ(rdp_marker_value(params, "/h:"), "768");
    // A marker at the very end, with nothing after it, yields an empty value, the same as a
    // missing marker.
    EXPECT_EQ(rdp_marker_value("/f /v:", "/v:"), "");
    EXPECT_EQ(rdp_marker_value(params, "/p:"), "");
    // The first occurrence counts, and it must stand within 200 characters
    // of the end.
    EXPECT_EQ(rdp_marker_value("/w:1 /w:2", "/w:"), "1");
    // "/w:800 " is 7 characters plus 193 more, so the marker starts exactly 200 characters before
    // the end and is rejected; dropping one character gives 199 and "800" is found.
    const std::string far = "/w:800 " + std::string(193, 'x');  // 200 from the marker on
    EXPECT_EQ(rdp_marker_value(far, "/w:"), "");
    EXPECT_EQ(rdp_marker_value(far.substr(0, far.size() - 1), "/w:"), "800");
}

TEST(RdpFile, TextHasFortyOneCrLfLines)
{
    const std::string text = rdp_file_text("1024", "768", "127.0.0.1:50001");
    // Forty-one lines joined by CRLF give forty line feeds, with no blank line and no trailing
    // break.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(text.starts_with("screen mode id:i:1\r\nuse multimon:i:0\r\ndesktopwidth:i:1024\r\n"
                                 "desktopheight:i:768\r\nsession bpp:i:32\r\nwinposstr:s:0,1,0,0,816,639\r\n"));
    EXPECT_NE(text.find("\r\nbitmapcachepersistenable:i:1\r\nfull address:s:127.0.0.1:50001\r\naudiomode:i:0\r\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\npromptcredentialonce:i:0\r\nuse redirection server name:i:0"));
}

}  // namespace
}  // namespace tunvex
