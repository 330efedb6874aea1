/*
 * Tests registration messages. encode_registration writes "log:", then the device id, a
 * comma-separated share list whose fields are joined by "&", the group id, device name, ping
 * interval and access type, with "_" standing for empty fields. parse_registration reads the
 * payload back and refuses a wrong field count or a bad number. separator_in reports the character
 * that would break a field where that field travels.
 */
#include "protocol/registration.hpp"

#include <gtest/gtest.h>

using namespace tunvex::protocol;

TEST(Registration, EmptyFieldsBecomeUnderscores)
{
    // No shares, no group and no name each become "_", giving three underscores before 5 and 0.
    Registration r{"dev1", {}, "", "", 5, 0};
    EXPECT_EQ(encode_registration(r), "log:dev1 _ _ _ 5 0");
}

TEST(Registration, ShareListKeepsEmptyHostFields)
{
    // Empty name and host fields inside a share stay empty between ampersands; they are not
    // replaced by "_".
    Registration r{"dev1", {{3389, 2, 0, 0, "pc1", "192.168.1.5"}, {22, 1, 0, 0, "", ""}}, "grp", "my-pc", 5, 1};
    const std::string message = encode_registration(r);
    EXPECT_EQ(message, "log:dev1 3389&2&0&0&pc1&192.168.1.5,22&1&0&0&& grp my-pc 5 1");

    auto back = parse_registration(std::string_view(message).substr(4));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->device_id, "dev1");
    EXPECT_EQ(back->shares, r.shares);
    EXPECT_EQ(back->group_id, "grp");
    EXPECT_EQ(back->device_name, "my-pc");
    EXPECT_EQ(back->ping_interval, 5);
    EXPECT_EQ(back->access_type, 1);
}

TEST(Registration, MalformedPayloadsAreRefused)
{
    // The refused cases include a share with only two fields, a non-number port in "a&1", an extra
    // seventh word and the number "0x" with trailing text.
    for (const char* payload : {"", "dev1", "dev1 _ _ _ 5", "dev1 _ _ _ x 0", "dev1 3389&2 _ _ 5 0",
                                "dev1 a&1&0&0&& _ _ 5 0",
                                // A blank in the name: the fields after it shift, one is left over.
                                "dev1 _ _ my 5 5 0", "dev1 _ _ _ 5 0 0", "dev1 _ _ _ 5 0x"})
        EXPECT_FALSE(parse_registration(payload)) << payload;
    // "_" reads back as an empty share list and an empty group id.
    auto empty = parse_registration("dev1 _ _ _ 5 0");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->shares.empty());
    EXPECT_TRUE(empty->group_id.empty());
}

TEST(Registration, SeparatorsDependOnWhereTheFieldTravels)
{
    using F = RegistrationField;
    // separator holds the offending character, or nullopt when the text may travel as is.
    const struct {
        F field;
        std::string text;
        std::optional<char> separator;
    } cases[] = {
        {F::device_id, "abc123", std::nullopt},
        {F::device_id, "ab c", ' '},
        {F::group_id, "org\t1", '\t'},
        {F::group_id, "a,b&c", std::nullopt},  // the group ID is never in a list
        {F::device_name, "办公室-pc_1", std::nullopt},
        {F::device_name, "pc,1", ','},
        {F::device_name, "pc&1", std::nullopt},
        {F::device_name, "pc\r\n", '\r'},
        {F::host, "a&b", '&'},
        {F::host, "a,b", ','},
        {F::host, "10.0.0.1\n", '\n'},
        {F::host, "", std::nullopt},
    };
    // Each field is checked against the separators of the places it travels: device ids refuse
    // blanks, group ids only blanks and control characters, names also commas, and hosts also "&".
    // For "pc\r\n" the result is the '\r' that comes first.
    for (const auto& c : cases)
        EXPECT_EQ(separator_in(c.field, c.text), c.separator) << c.text;
}
