/*
 * Tests the text handed to a launched browser and the reading of what comes back over the hand-off
 * socket. launch_text joins an id, user, password and link with newlines and refuses any result
 * longer than max_launch_text. parse_login_report reads a three-part report whose first part must
 * be an integer menu id. parse_handoff_request turns raw socket bytes into a launch, a report, a
 * wait for more bytes, or a refusal.
 */
#include "ui/portal/handoff_protocol.hpp"
#include "ui/portal/launch_text.hpp"

#include <gtest/gtest.h>

namespace tunvex::portal {
namespace {

TEST(LaunchText, IdLowBitsThenUserPasswordLink)
{
    EXPECT_EQ(launch_text(7, "u", "p\"\\", "http://x/"), "7\nu\np\"\\\nhttp://x/");
    // Only the low 32 bits of the id are written, read as a signed number: 2^32 + 5 becomes "5",
    // and 0xFFFFFFFF comes out as "-1".
    EXPECT_EQ(launch_text((std::int64_t{1} << 32) + 5, "", "", ""), "5\n\n\n");
    EXPECT_EQ(launch_text(0xFFFFFFFFll, "", "", ""), "-1\n\n\n");
}

TEST(LaunchText, OverLongTextIsRefused)
{
    const std::string link(998, 'l');
    // With id 1 and an empty password, the bytes beyond user and link are "1" and three newlines,
    // so this user makes the text exactly max_launch_text long and one more byte is refused.
    const auto fits = std::string(max_launch_text - link.size() - 4, 'u');  // "1\n" + user + "\n" + "\n" + link
    EXPECT_TRUE(launch_text(1, fits, "", link));
    EXPECT_EQ(launch_text(1, fits, "", link)->size(), max_launch_text);
    EXPECT_FALSE(launch_text(1, fits + "u", "", link));
    EXPECT_FALSE(launch_text(1, "u", std::string(1 << 20, 'p'), link));
}

TEST(LoginReport, ThreePartsWithAnIntegerMenuId)
{
    EXPECT_EQ(parse_login_report("12\nuser\npa\"ss"), (LoginReport{12, "user", "pa\"ss"}));
    EXPECT_EQ(parse_login_report("12\n\n"), (LoginReport{12, "", ""}));
    // Each bad text misses a part, has a fourth part, or has a first part that is empty or not a
    // plain integer.
    for (const char* bad : {"", "12", "12\nuser", "12\nu\np\nx", "12x\nu\np", "1,\"a\":2\nu\np", "\nu\np"})
        EXPECT_FALSE(parse_login_report(bad)) << bad;
}

TEST(HandoffProtocol, RequestsAreReadWhenCompleteAndRefusedWhenMalformed)
{
    EXPECT_EQ(parse_handoff_request(launch_request(3)), HandoffRequest{LaunchRequest{3}});
    EXPECT_EQ(parse_handoff_request(report_request("1\nu\np")), HandoffRequest{ReportRequest{"1\nu\np"}});
    // A report header announcing 5 bytes with fewer following is incomplete, not malformed, and so
    // is a short prefix of "launch".
    EXPECT_EQ(parse_handoff_request("report 5\n1\nu"), HandoffRequest{NeedMore{}});
    EXPECT_EQ(parse_handoff_request("laun"), HandoffRequest{NeedMore{}});
    const std::string too_big = "report " + std::to_string(max_report + 1) + "\n";
    // too_big announces one byte more than max_report; "report 2\nabc" carries more bytes than
    // announced; 100 bytes without a newline are refused rather than waited on.
    for (const std::string& bad : {std::string("launch x\n"), std::string("launch 1\nextra"), std::string("hello\n"),
                                  std::string("report 2\nabc"), too_big, std::string(100, 'a')})
        EXPECT_EQ(parse_handoff_request(bad), HandoffRequest{BadRequest{}}) << bad;
}

}  // namespace
}  // namespace tunvex::portal
