// The run mode chosen from the command line.
#include "app/run_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tunvex::app {
namespace {

struct Case {
    std::vector<std::string> args;  // after the program name
    run_mode mode;
};

class RunModeChoice : public ::testing::TestWithParam<Case> {};

TEST_P(RunModeChoice, ExactlyOneExactWordChoosesItsModeAnythingElseTheClient)
{
    std::vector<const char*> argv{"tunvex"};
    for (const auto& a : GetParam().args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    EXPECT_EQ(choose_run_mode(static_cast<int>(argv.size()) - 1, argv.data()), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RunModeChoice,
    ::testing::Values(Case{{}, run_mode::client}, Case{{"runpm"}, run_mode::portal},
                      Case{{"runsv"}, run_mode::service_manager}, Case{{"runcmd"}, run_mode::headless},
                      // A second argument: the client, and the first is not looked at.
                      Case{{"runsv", "x"}, run_mode::client}, Case{{"runcmd", "x"}, run_mode::client},
                      Case{{"runcmd", "runcmd"}, run_mode::client},
                      // Trailing characters, other case, a prefix, nothing.
                      Case{{"runcmdx"}, run_mode::client}, Case{{"RUNCMD"}, run_mode::client},
                      Case{{"Runsv"}, run_mode::client}, Case{{"runcm"}, run_mode::client},
                      Case{{"runcmd "}, run_mode::client}, Case{{""}, run_mode::client}));

}  // namespace
}  // namespace tunvex::app
