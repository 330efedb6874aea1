#include "protocol/group_record.hpp"

#include <gtest/gtest.h>

using namespace tunvex::protocol;

namespace {
Tunvex::GroupInfo sample(std::string desc)
{
    Tunvex::GroupInfo g;
    g.id = "abcdefgh12345678";
    g.name = "team";
    g.desc = std::move(desc);
    g.usepswd = true;
    g.pswd = "join";
    g.maxmember = 20;
    g.adminpswd = "admin";
    return g;
}
}  // namespace

TEST(GroupRecord, DescriptionIsLengthPrefixedAndRoundTrips)
{
    for (std::string desc : std::vector<std::string>{"a b", "", "line1\r\nline 2", std::string(2000, 'x')}) {
        auto g = sample(desc);
        std::string text = encode_group_record("gpc:", g);
        Tunvex::GroupInfo back;
        EXPECT_TRUE(read_group_record(text, back)) << text;
        EXPECT_EQ(back.desc, desc);
        EXPECT_EQ(back.pswd, "join");
        EXPECT_EQ(back.maxmember, 20);
        EXPECT_EQ(back.adminpswd, "admin");
    }
    EXPECT_EQ(encode_group_record("gpc:", sample("a b")), "gpc:abcdefgh12345678 team 3 a b 1 join 20 admin");
    EXPECT_EQ(encode_group_record("gpc:", sample("")), "gpc:abcdefgh12345678 team 0  1 join 20 admin");
}

TEST(GroupRecord, FailuresKeepWhatWasRead)
{
    Tunvex::GroupInfo g = sample("old");
    EXPECT_FALSE(read_group_record("gpf:", g));
    EXPECT_EQ(g.id, "abcdefgh12345678");  // nothing read: unchanged

    EXPECT_FALSE(read_group_record("gpf:newid newname 2001 " + std::string(2001, 'y') + " 0 p 3 a", g));
    EXPECT_EQ(g.id, "newid");
    EXPECT_EQ(g.name, "newname");
    EXPECT_EQ(g.desc, "old");

    EXPECT_FALSE(read_group_record("gpf:id2 n 10 short", g));
    EXPECT_EQ(g.id, "id2");
}

TEST(MemberRows, ParseUntilAnIdIsMissing)
{
    std::vector<MemberRow> rows{{"d1", 1, 1}, {"d2", 0, 3}};
    EXPECT_EQ(parse_member_rows(encode_member_rows(rows)), rows);
    EXPECT_TRUE(parse_member_rows("gpb:").empty());
    EXPECT_EQ(parse_member_rows("gpb:d1 1 0\nd2").size(), 1u);
}
