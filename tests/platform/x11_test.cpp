// Screen size and the window search against a real (virtual) X server.
#include "platform/foreign_windows.hpp"
#include "tests/platform/test_files.hpp"
#include "tests/platform/test_platform.hpp"
#include "tests/platform/xvfb_server.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tunvex {
namespace {
namespace fs = std::filesystem;
using test::TestPlatform;

// Runs the window helper under the current DISPLAY until destroyed.
class WindowHelper {
public:
    explicit WindowHelper(std::vector<std::string> sizes)
    {
        std::string name = "tunvex-xready-" + std::to_string(::getpid());
        for (const auto& size : sizes)
            name += "-" + size;  // each helper of a test has its own file
        ready_ = fs::temp_directory_path() / name;
        fs::remove(ready_);
        std::vector<std::string> args{std::string(TUNVEX_BIN_DIR) + "/x_window_helper", ready_.string()};
        args.insert(args.end(), sizes.begin(), sizes.end());
        pid_ = TestPlatform().start_program(args, ShowState::shown);
    }
    ~WindowHelper()
    {
        if (pid_ > 0)
            ::kill(static_cast<pid_t>(pid_), SIGTERM);
        fs::remove(ready_);
    }
    bool wait_ready() const
    {
        for (int i = 0; i < 500 && !fs::exists(ready_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(ready_);
    }
    ProcessId pid() const { return pid_; }

private:
    fs::path ready_;
    ProcessId pid_ = 0;
};

TEST(PlatformX11, ScreenSizeFallsBackWithoutDisplay)
{
    test::scoped_env no_display("DISPLAY", std::nullopt);
    TestPlatform p;
    ScreenSize s = p.primary_screen_size();
    EXPECT_EQ(s.width, LinuxPlatform::fallback_screen.width);
    EXPECT_EQ(s.height, LinuxPlatform::fallback_screen.height);
    EXPECT_EQ(p.find_process_window(::getpid(), 0, 0), 0u);
}

TEST(PlatformX11, ScreenSizeAndWindowSearchOnRealServer)
{
    test::XvfbServer x(1280, 720);
    if (!x.available())
        GTEST_SKIP() << "Xvfb is not installed";
    TestPlatform p;
    ScreenSize s = p.primary_screen_size();
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);

    // Windows of exactly 600 x 300 or narrower/shorter do not count.
    WindowHelper small({"600x300", "601x300", "600x301", "200x700"});
    WindowHelper big({"100x100", "800x600"});
    ASSERT_TRUE(small.wait_ready());
    ASSERT_TRUE(big.wait_ready());

    EXPECT_EQ(p.find_process_window(small.pid(), 600, 300), 0u);
    NativeWindow found = p.find_process_window(big.pid(), 600, 300);
    EXPECT_NE(found, 0u);
    EXPECT_EQ(p.find_process_window(big.pid(), 800, 300), 0u);  // strictly wider
    EXPECT_EQ(p.find_process_window(::getpid(), 0, 0), 0u);     // another process
}

// A program's window can vanish at any moment. Its destruction is reported,
// and calls on it afterwards answer "gone" and leave the client running:
// Xlib's default error handler would end the process on the first of them.
TEST(PlatformX11, DestroyedWindowIsReportedAndHarmless)
{
    test::XvfbServer x(1280, 720);
    if (!x.available())
        GTEST_SKIP() << "Xvfb is not installed";
    TestPlatform p;
    ForeignWindows* windows = p.foreign_windows();
    ASSERT_NE(windows, nullptr);
    WindowHelper helper({"700x400"});
    ASSERT_TRUE(helper.wait_ready());
    NativeWindow window = windows->find_process_window(helper.pid(), 600, 300);
    ASSERT_NE(window, 0u);
    windows->watch(window);
    EXPECT_TRUE(windows->exists(window));

    ::kill(static_cast<pid_t>(helper.pid()), SIGKILL);
    std::vector<NativeWindow> destroyed;
    for (int i = 0; i < 2000 && destroyed.empty(); ++i) {
        windows->process_events([&](NativeWindow gone) { destroyed.push_back(gone); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(destroyed, std::vector<NativeWindow>{window});

    windows->withdraw(window);
    windows->embed(window, window);
    windows->fit(window, 300, 200);
    windows->give_back(window);
    windows->focus(window);
    windows->bring_to_front(window);
    EXPECT_FALSE(windows->request_close(window));
    EXPECT_FALSE(windows->exists(window));
    EXPECT_FALSE(windows->visible(window));
    EXPECT_FALSE(windows->framed_by_desktop(window));
    EXPECT_EQ(windows->parent(window), 0u);
    EXPECT_EQ(windows->geometry(window), WindowGeometry{});
    // The connection still answers.
    windows->process_events(nullptr);
    EXPECT_EQ(windows->find_process_window(helper.pid(), 0, 0), 0u);
}

// The layer keeps its connection; a server that goes first (a test's, or a
// desktop session ending) must not take the process down with it when the
// connection is used or closed afterwards.
TEST(PlatformX11, ConnectionOutlivingItsServerEndsQuietly)
{
    TestPlatform p;
    {
        test::XvfbServer x(1280, 720);
        if (!x.available())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(p.foreign_windows(), nullptr);
        EXPECT_EQ(p.find_process_window(::getpid(), 0, 0), 0u);
    }
    EXPECT_EQ(p.find_process_window(::getpid(), 0, 0), 0u);
    EXPECT_FALSE(p.foreign_windows()->exists(1));
}

}  // namespace
}  // namespace tunvex
