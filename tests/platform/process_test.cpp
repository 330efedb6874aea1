// Starting programs: exact argument vectors, no shell, no inherited handles.
#include "tests/platform/test_platform.hpp"
#include "tests/platform/fake_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace tunvex {
namespace {
using test::TestPlatform;

using Args = std::vector<std::string>;

TEST(PlatformProcess, ArgumentVectorReachesProgramIntact)
{
    test::FakeBin bin;
    auto prog = bin.add("target");
    TestPlatform p;
    // Blanks, quotes, shell metacharacters and an empty argument must all
    // arrive exactly as given, as they would not through a shell.
    const Args args{prog.string(), "/v:127.0.0.1:50001", "pass \"word\"", "$(touch x); `id` | &", ""};
    EXPECT_NE(p.start_program(args, ShowState::shown), 0);
    ASSERT_TRUE(bin.wait_for_runs("target", 1));
    EXPECT_EQ(bin.runs("target").at(0), Args(args.begin() + 1, args.end()));
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST(PlatformProcess, ProgramNameIsSearchedOnPath)
{
    test::FakeBin bin;
    bin.add("tunvex-fake-tool");
    TestPlatform p;
    EXPECT_NE(p.start_program({"tunvex-fake-tool", "a"}, ShowState::hidden), 0);
    ASSERT_TRUE(bin.wait_for_runs("tunvex-fake-tool", 1));
    EXPECT_EQ(bin.runs("tunvex-fake-tool").at(0), Args{"a"});
}

TEST(PlatformProcess, MissingProgramIsReportedAndMissingToolIsSkipped)
{
    TestPlatform p;
    EXPECT_EQ(p.start_program({"/nonexistent/tunvex-no-such-program"}, ShowState::shown), 0);
    EXPECT_EQ(p.start_program({}, ShowState::shown), 0);
    p.run_hidden({"tunvex-no-such-tool", "/delete", "127.0.0.1"});  // must simply do nothing
    p.run_hidden({});
}

TEST(PlatformProcess, HiddenToolInheritsNoHandles)
{
    test::FakeBin bin;
    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    ASSERT_LT(leaked, 10);  // below the descriptors the shell keeps for itself
    auto report = bin.dir() / "fd-state";
    bin.add("cmdkey", "if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo open; else echo closed; fi > \"" +
                          report.string() + "\"; echo noise; echo noise >&2");

    TestPlatform p;
    p.run_hidden({"cmdkey", "/add:127.0.0.1", "/user:alice", "/pass:p w"});
    ASSERT_TRUE(bin.wait_for_runs("cmdkey", 1));
    ::close(leaked);
    EXPECT_EQ(bin.runs("cmdkey").at(0), (Args{"/add:127.0.0.1", "/user:alice", "/pass:p w"}));
    std::string state;
    std::ifstream(report) >> state;
    EXPECT_EQ(state, "closed");
}

TEST(PlatformProcess, ShellOpenAndRevealUseXdgOpen)
{
    test::FakeBin bin;
    bin.add("xdg-open");
    TestPlatform p;
    EXPECT_TRUE(p.shell_open("/tmp/put1234.msi", ShowState::shown));
    EXPECT_TRUE(p.reveal_file("/opt/apps/putty/putty"));
    EXPECT_FALSE(p.shell_open("", ShowState::shown));
    ASSERT_TRUE(bin.wait_for_runs("xdg-open", 2));
    auto runs = bin.runs("xdg-open");
    std::sort(runs.begin(), runs.end());  // two children may finish in either order
    EXPECT_EQ(runs, (std::vector<Args>{{"/opt/apps/putty"}, {"/tmp/put1234.msi"}}));
}

}  // namespace
}  // namespace tunvex
