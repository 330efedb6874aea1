/*
 * Tests the JSON texts exchanged with the portal. sign_in_body and add_login_body build request
 * bodies with every text escaped, parse_sign_in reads the sign-in answer, parse_menu reads the
 * menu text carried inside it, and parse_menu_id reads a bare integer text. Each parser returns an
 * empty optional for any input whose shape or types do not match.
 */
#include "ui/portal/portal_json.hpp"

#include <boost/json.hpp>

#include <gtest/gtest.h>

namespace tunvex::portal {
namespace {

TEST(PortalJson, SignInBodyHasUserFirstAndOneBlankAfterTheComma)
{
    // The exact bytes are checked, not only the JSON meaning: username first, then a blank after
    // the comma.
    EXPECT_EQ(sign_in_body("admin", "kqzt5836"), R"({"username":"admin", "password":"kqzt5836"})");
}

TEST(PortalJson, BodiesCarryQuotesBackslashesAndUtf8Intact)
{
    const std::string user = "a\"b\\c 张三";
    // This password would close the string and start a new key if it were not escaped.
    const std::string pswd = "\"}, \"x\":\"";
    const auto sign_in = boost::json::parse(sign_in_body(user, pswd)).as_object();
    EXPECT_EQ(sign_in.at("username").as_string(), user);
    EXPECT_EQ(sign_in.at("password").as_string(), pswd);
    EXPECT_EQ(sign_in.size(), 2u);

    const auto add = boost::json::parse(add_login_body("t\"k", 42, user, pswd)).as_object();
    EXPECT_EQ(add.at("token").as_string(), "t\"k");
    const auto& info = add.at("info").as_object();
    EXPECT_EQ(info.at("menuid").as_int64(), 42);  // a number, not a text
    EXPECT_EQ(info.at("user").as_string(), user);
    EXPECT_EQ(info.at("pswd").as_string(), pswd);
}

TEST(PortalJson, SignInAnswerIsReadOrRefused)
{
    const auto good = parse_sign_in(
        R"({"error_code":0,"token":"t","menu":"[]","login":[{"user":"u","pswd":"p","menuid":5,"id":1}]})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->result.token, "t");
    ASSERT_EQ(good->result.logins.size(), 1u);
    EXPECT_EQ(good->result.logins[0], (PortalLogin{1, 5, "u", "p"}));

    // A refusal carries only error_code and still parses, so the caller can see the code.
    const auto refused = parse_sign_in(R"({"error_code":7})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error_code, 7);

    // error_code must be an integer, menu a text and login an array of complete objects; one login
    // with a text menuid or a non-object entry refuses the whole answer.
    for (const char* bad : {
             "", "not json", "[]", R"({"error_code":"0"})", R"({"error_code":0.5})",
             R"({"error_code":0,"token":"t","menu":[],"login":[]})",        // menu not a text
             R"({"error_code":0,"token":"t","menu":"[]"})",                 // no login array
             R"({"error_code":0,"token":"t","menu":"[]","login":[{"user":"u","pswd":"p","menuid":"5","id":1}]})",
             R"({"error_code":0,"token":"t","menu":"[]","login":[1]})",
         })
        EXPECT_FALSE(parse_sign_in(bad)) << bad;
}

TEST(PortalJson, MenuIsAnArrayOfCompleteObjects)
{
    const auto menu = parse_menu(R"([{"id":1,"parid":0,"name":"名","link":"","iconpath":"/a.png"}])");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->at(0), (MenuItem{1, 0, "名", "", "/a.png"}));
    EXPECT_TRUE(parse_menu("[]"));
    // Every item needs all five fields with the right types; a missing iconpath, a text id, an
    // unclosed array and nesting this deep are each refused.
    for (const char* bad : {"", "{", "{}", "[1]", R"([{"id":1,"parid":0,"name":"n","link":""}])",
                            R"([{"id":"1","parid":0,"name":"n","link":"","iconpath":""}])",
                            R"([{"id":1,"parid":0,"name":"n","link":"","iconpath":""})",
                            "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]"
                            "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"})
        EXPECT_FALSE(parse_menu(bad)) << bad;
}

TEST(PortalJson, MenuIdIsAWholeInteger)
{
    EXPECT_EQ(parse_menu_id("42"), 42);
    EXPECT_EQ(parse_menu_id("-3"), -3);
    // Only an optional minus sign and digits that fit in int64 are accepted; blanks, a plus sign,
    // hex, trailing characters and a 20-digit value are refused.
    for (const char* bad : {"", " 42", "42 ", "42x", "4,2", "0x10", "+1", "99999999999999999999", "1}"})
        EXPECT_FALSE(parse_menu_id(bad)) << bad;
}

}  // namespace
}  // namespace tunvex::portal
