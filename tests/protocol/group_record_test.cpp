/*
 * Tests the group record text and the field rules around it. encode_group_record writes a prefix,
 * then the id, name, description length, description, password flag, password, member limit and
 * admin password. read_group_record reads that record back and, on any failure, leaves the group
 * exactly as it was. The file also checks which words and device ids field_text accepts, and that
 * member rows parse only as whole triples.
 */
#include "protocol/field_text.hpp"
#include "protocol/group_record.hpp"

#include <gtest/gtest.h>

using namespace tunvex::protocol;

namespace {
// Builds a fully filled group with the chosen description. It serves both as encoder input and as
// the untouched reference after a failed read.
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
    // Blanks, an empty text, CR LF and 2000 characters all pass intact because the length prefix,
    // not a separator, bounds the description.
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
    // An empty description leaves two blanks between its length 0 and the password flag.
    EXPECT_EQ(encode_group_record("gpc:", sample("")), "gpc:abcdefgh12345678 team 0  1 join 20 admin");
}

TEST(GroupRecord, IncompleteOrMalformedRecordsChangeNothing)
{
    // 2001 characters are refused while 2000 round-trip above. "10 short" announces more bytes
    // than remain.
    const std::string cases[] = {
        "gp",
        "gpf:",
        "gpf:newid",
        "gpf:newid newname 2001 " + std::string(2001, 'y') + " 0 p 3 a",  // description over the limit
        "gpf:newid newname 10 short",                                      // cut inside the description
        "gpf:newid newname 1 d 0 p 5",                                     // no admin password
        "gpf:newid newname 1 d 2 p 5 a",                                   // usepswd neither 0 nor 1
        "gpf:newid newname -1 d 0 p 5 a",
        "gpf:newid newname 1 d 0 p many a",
    };
    for (const auto& text : cases) {
        Tunvex::GroupInfo g = sample("old");
        EXPECT_FALSE(read_group_record(text, g)) << text;
        // Comparing against a fresh sample proves that a failed read wrote no field, not only that
        // it returned false.
        EXPECT_EQ(g, sample("old")) << text;
    }
}

TEST(GroupRecord, ZeroByteEndsTheDescription)
{
    Tunvex::GroupInfo g;
    // The 22-byte length keeps the embedded zero. The description stops at the zero, giving "a",
    // but reading resumes after all 3 announced bytes, so maxmember still comes out as 5.
    ASSERT_TRUE(read_group_record(std::string("gps:id n 3 a\0b 0 * 5 *", 22), g));
    EXPECT_EQ(g.desc, "a");
    EXPECT_EQ(g.maxmember, 5);
}

TEST(FieldText, WordsThatSurviveTheRecordAndRegistration)
{
    // The cases accept non-ASCII text such as 组织 and punctuation such as @ and !. They refuse the
    // empty word, a blank, comma, ampersand, tab, CR, LF, DEL and a zero byte.
    const std::pair<std::string, bool> words[] = {
        {"team", true},       {"组织", true},    {"p@ss!", true},   {"", false},
        {"two words", false}, {"a,b", false},   {"a&b", false},    {"tab\there", false},
        {"line\nbreak", false}, {"cr\r", false}, {"del\x7f", false}, {std::string("nul\0", 4), false},
    };
    for (const auto& [text, ok] : words)
        EXPECT_EQ(is_field_word(text), ok) << text;

    // The cases accept lower-case letters and digits up to 64 characters. A 65-character id is
    // refused, as are upper case, a hyphen and a blank.
    const std::pair<std::string, bool> ids[] = {
        {"abc123", true}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
        {"", false},      {"ABC", false},               {"a-b", false}, {"a b", false},
    };
    for (const auto& [text, ok] : ids)
        EXPECT_EQ(is_device_id_text(text), ok) << text;
}

TEST(MemberRows, OnlyWholeTriplesAreRows)
{
    std::vector<MemberRow> rows{{"d1", 1, 1}, {"d2", 0, 3}};
    EXPECT_EQ(parse_member_rows(encode_member_rows(rows)), rows);
    // A bare "gpb:" gives an empty list rather than nullopt, so a reply with no rows clears the
    // members.
    EXPECT_EQ(parse_member_rows("gpb:"), std::vector<MemberRow>{}) << "no rows clears the list";
    // A cut triple or a non-number field makes the whole parse nullopt, even when earlier rows
    // were complete.
    for (const char* cut : {"gpb:d1 1 0\nd2", "gpb:d1 1 0\nd2 1", "gpb:d1 x 0", "gpb:d1 1 y", "gp"})
        EXPECT_FALSE(parse_member_rows(cut).has_value()) << cut;
}
