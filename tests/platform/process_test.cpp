// Starting programs: exact argument vectors, no shell, no inherited handles.
#include "tests/platform/test_platform.hpp"
#include "tests/platform/fake_program.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>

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
    // A nonzero result means the program was started, and 0 means it was not.
    EXPECT_NE(p.start_program(args, ShowState::shown), 0);
    ASSERT_TRUE(bin.wait_for_runs("target", 1));
    // The fake program records only the arguments after its own name, so the expected vector is
    // args without its first element.
    EXPECT_EQ(bin.runs("target").at(0), Args(args.begin() + 1, args.end()));
    // "x" is relative to the current folder and would appear only if a shell had run the $(touch
    // x).
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST(PlatformProcess, ProgramNameIsSearchedOnPath)
{
    test::FakeBin bin;
    bin.add("tunvex-fake-tool");
    TestPlatform p;
    // The bare name is found through PATH, where FakeBin put its folder first.
    EXPECT_NE(p.start_program({"tunvex-fake-tool", "a"}, ShowState::hidden), 0);
    ASSERT_TRUE(bin.wait_for_runs("tunvex-fake-tool", 1));
    EXPECT_EQ(bin.runs("tunvex-fake-tool").at(0), Args{"a"});
}

TEST(PlatformProcess, InputReachesTheProgramAndEnds)
{
    test::FakeBin bin;
    const auto got = bin.dir() / "got.txt";
    // cat ends only when its input ends.
    auto prog = bin.add("reader", "cat > \"" + got.string() + "\"");
    TestPlatform p;
    EXPECT_NE(p.start_program_with_input({prog.string(), "/from-stdin:force"}, ShowState::shown, "se cret\n"), 0);
    ASSERT_TRUE(bin.wait_for_runs("reader", 1));
    EXPECT_EQ(bin.runs("reader").at(0), Args{"/from-stdin:force"});
    std::ifstream in(got);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "se cret\n");

    // Too long to be handed over whole: not started.
    EXPECT_EQ(p.start_program_with_input({prog.string()}, ShowState::shown,
                                         std::string(Platform::max_program_input + 1, 'x')),
              0);
    // A program that cannot be started gives 0 even when input is supplied.
    EXPECT_EQ(p.start_program_with_input({"/nonexistent/tunvex-no-such-program"}, ShowState::shown, "x"), 0);
}

TEST(PlatformProcess, ToolExitStatusIsReported)
{
    test::FakeBin bin;
    TestPlatform p;
    struct Case {
        std::string script;
        int status;
    };
    // There are three cases: a normal exit gives 0, exit 3 gives 3, and a child killed by a signal
    // gives -1.
    for (const Case& c : {Case{"", 0}, Case{"exit 3", 3}, Case{"kill -9 $$", -1}}) {
        // The same name is reused, and add rewrites the script each time. The log keeps growing,
        // but this test never reads it.
        auto tool = bin.add("tool", c.script);
        std::promise<int> ended;
        // Each pass has its own promise, set once by the callback when the tool ends. The test
        // waits up to 10 seconds for it.
        ASSERT_TRUE(p.run_tool({tool.string()}, [&](int status) { ended.set_value(status); })) << c.script;
        auto result = ended.get_future();
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.script;
        EXPECT_EQ(result.get(), c.status) << c.script;
    }
    bool called = false;
    // A tool that cannot be started gives false, and its callback is never called.
    EXPECT_FALSE(p.run_tool({"/nonexistent/tunvex-no-such-tool"}, [&](int) { called = true; }));
    EXPECT_FALSE(called);
}

TEST(PlatformProcess, ProgramsAreFoundOnThePath)
{
    test::FakeBin bin;
    auto tool = bin.add("tunvex-findable");
    TestPlatform p;
    EXPECT_EQ(p.find_program("tunvex-findable"), tool.string());
    EXPECT_EQ(p.find_program("tunvex-not-anywhere"), std::nullopt);
    // Only names are searched. A full path, a missing name, an empty name and a file without
    // execute permission all give nullopt.
    EXPECT_EQ(p.find_program(tool.string()), std::nullopt);  // a name, not a path
    EXPECT_EQ(p.find_program(""), std::nullopt);
    std::ofstream(bin.dir() / "not-executable") << "x";
    EXPECT_EQ(p.find_program("not-executable"), std::nullopt);
}

TEST(PlatformProcess, MissingProgramIsReportedAndMissingToolIsSkipped)
{
    TestPlatform p;
    EXPECT_EQ(p.start_program({"/nonexistent/tunvex-no-such-program"}, ShowState::shown), 0);
    // An empty argument vector is not started. run_hidden with a missing tool or with no arguments
    // must return without effect.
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
    // The script checks /proc/$$/fd/N in its own process and writes open or closed to the report.
    // It also prints to stdout and stderr, and its run must still be recorded.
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
    // The empty path gives false and starts nothing, so the two expected runs both come from the
    // two successful calls.
    ASSERT_TRUE(bin.wait_for_runs("xdg-open", 2));
    auto runs = bin.runs("xdg-open");
    std::sort(runs.begin(), runs.end());  // two children may finish in either order
    // reveal_file opens the folder that holds the file, so "/opt/apps/putty/putty" becomes
    // "/opt/apps/putty". After sorting it comes before the /tmp path.
    EXPECT_EQ(runs, (std::vector<Args>{{"/opt/apps/putty"}, {"/tmp/put1234.msi"}}));
}

}  // namespace
}  // namespace tunvex
