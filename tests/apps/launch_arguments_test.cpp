// Splitting parameter texts and filling in the placeholders.
#include "ui/apps/launch_arguments.hpp"

#include <gtest/gtest.h>

namespace tunvex {
namespace {

using Args = std::vector<std::string>;

TEST(LaunchArguments, SplitFollowsCommandLineQuoting)
{
    const struct {
        const char* text;
        Args args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/v:127.0.0.1:%port /w:1024", {"/v:127.0.0.1:%port", "/w:1024"}},
        {"-pw \"%pswd\"  -l %user", {"-pw", "%pswd", "-l", "%user"}},
        {"\"C:\\Program Files\\x\" a\"b c\"d", {"C:\\Program Files\\x", "ab cd"}},
        {"\"\" x", {"", "x"}},
        {"a\\\"b c\\\\\"d e\"", {"a\"b", "c\\d e"}},
        {"C:\\dir\\ \"q\"\"uote\"", {"C:\\dir\\", "q\"uote"}},
    };
    // Backslashes stay literal unless they come before a quote: \" gives a quote, \\" gives one
    // backslash and opens a quote, a doubled quote inside quotes gives one quote, and "" alone is
    // an empty argument.
    for (const auto& c : cases)
        EXPECT_EQ(split_parameters(c.text), c.args) << c.text;
}

TEST(LaunchArguments, JoinIsReadBackUnchanged)
{
    // The samples hold empty arguments, tabs, inner quotes and trailing backslashes, which join
    // must quote or escape so that split gives back the same arguments.
    const Args samples[] = {
        {"plain", "/v:127.0.0.1:50001"},
        {"with blank", "", "tab\there"},
        {"quote\"inside", "ends\\", "slash\\\"quote", "C:\\Program Files\\dir\\"},
    };
    for (const auto& args : samples)
        EXPECT_EQ(split_parameters(join_command_line(args)), args);
    // Only an argument that needs it is quoted: "a b" gains quotes and "c" does not.
    EXPECT_EQ(join_command_line({"a b", "c"}), "\"a b\" c");
}

TEST(LaunchArguments, PlaceholdersFilledInOrderFirstOccurrenceOnly)
{
    const launch_credentials alice{"alice", "s3cret"};
    auto r = expand_parameters("/v:127.0.0.1:%port /u:%user", alice, 50007);
    EXPECT_EQ(r.args, (Args{"/v:127.0.0.1:50007", "/u:alice"}));

    // Only the first of each is replaced.
    r = expand_parameters("%user %user %pswd %pswd %port %port", alice, 1);
    // Every second placeholder is left as it stands, because each search stops at its first match.
    EXPECT_EQ(r.args, (Args{"alice", "%user", "s3cret", "%pswd", "1", "%port"}));

    // Each search runs over the text as changed so far: a user name holding
    // "%pswd" receives the password, and the real "%pswd" stays.
    r = expand_parameters("-l %user -pw %pswd -P %port", launch_credentials{"x%pswd", "%port"}, 50001);
    // Trace: %user becomes x%pswd; the first %pswd is then the one inside the name, so it becomes
    // x%port; the first %port is again that one, giving x50001, and the real %pswd and %port stay.
    EXPECT_EQ(r.args, (Args{"-l", "x50001", "-pw", "%pswd", "-P", "%port"}));

    // Without credentials only the port is filled in.
    r = expand_parameters("-l %user -pw %pswd -P %port", std::nullopt, 22);
    EXPECT_EQ(r.args, (Args{"-l", "%user", "-pw", "%pswd", "-P", "22"}));
}

TEST(LaunchArguments, SecretsStayIntactAndAreMaskedInTheShownForm)
{
    // The values hold a quote, blanks, a semicolon and shell syntax, yet each one stays a single
    // unchanged argument, so substitution works on the split arguments and not on the text.
    const launch_credentials odd{"bob smith", "p\"w d;$(x)"};
    auto r = expand_parameters("-l %user -pw %pswd /P:literal %port", odd, 50001);
    EXPECT_EQ(r.args, (Args{"-l", "bob smith", "-pw", "p\"w d;$(x)", "/P:literal", "50001"}));
    // In the shown form the password is masked, and so is any argument starting with /P: in either
    // case, which is written as /p:****** whatever followed.
    EXPECT_EQ(r.shown, (Args{"-l", "bob smith", "-pw", "******", "/p:******", "50001"}));

    auto plain = plain_arguments({"/v:host", "/p:hunter2"});
    EXPECT_EQ(plain.args, (Args{"/v:host", "/p:hunter2"}));
    EXPECT_EQ(plain.shown, (Args{"/v:host", "/p:******"}));
}

}  // namespace
}  // namespace tunvex
