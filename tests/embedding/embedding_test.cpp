// Real programs embedded in real hosts on a private X server: the window
// tree, typing into the embedded terminal, maximising, the close request
// honoured and refused, a program that ends by itself, activation through
// the window manager, and no host where no window was found.
#include "platform/foreign_windows.hpp"
#include "tests/embedding/x_session.hpp"
#include "tests/platform/test_files.hpp"
#include "tests/platform/test_platform.hpp"
#include "ui/embedding/embedded_windows.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace tunvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr embedding_timings test_timings{std::chrono::milliseconds(10000), std::chrono::milliseconds(20),
                                         std::chrono::milliseconds(1500)};

std::string hex(NativeWindow w);

// One X session, the client's window layer on it, and the programs a test
// started (killed by process id at the end).
class EmbeddingTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { start(GetParam()); }

    void start(bool window_manager)
    {
        for (const char* tool : {"xterm", "xclock", "xdotool", "xwininfo", "xprop"})
            if (!test::installed(tool))
                GTEST_SKIP() << tool << " is not installed";
        session_ = std::make_unique<test::XSession>(window_manager);
        if (!session_->unavailable().empty())
            GTEST_SKIP() << session_->unavailable();
        platform_ = std::make_unique<test::TestPlatform>();
        windows_ = platform_->foreign_windows();
        ASSERT_NE(windows_, nullptr);
        hosts_ = std::make_unique<embedded_windows>(windows_, test_timings);
        dir_ = fs::temp_directory_path() / ("tunvex-embed-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }

    void TearDown() override
    {
        hosts_.reset();
        for (ProcessId pid : programs_)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        // Our connection closes while its server still runs: closing one whose
        // server has gone ends the process.
        platform_.reset();
        session_.reset();
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    // Starts a program and waits for its window, as the launcher does.
    NativeWindow start_program(const std::vector<std::string>& args, ProcessId* pid_out = nullptr)
    {
        ProcessId pid = platform_->start_program(args, ShowState::hidden);
        if (pid == 0)
            return 0;
        programs_.push_back(pid);
        if (pid_out)
            *pid_out = pid;
        NativeWindow found = 0;
        test::wait_until([&] { return (found = windows_->find_process_window(pid, 600, 300)) != 0; });
        return found;
    }

    window_host* embed(NativeWindow program)
    {
        window_host* host = hosts_->host_embedded_window(program);
        if (host)
            test::wait_until([&] {
                return host->holds_program() && windows_->parent(program) == area_of(*host)
                       && host->windowHandle()->isExposed();
            });
        return host;
    }

    static NativeWindow area_of(window_host& host) { return static_cast<NativeWindow>(host.area().winId()); }

    bool hosts_gone()
    {
        return test::wait_until([&] { return hosts_->hosts().empty(); });
    }

    static QImage grab(window_host& host)
    {
        QRect r = host.frameGeometry();
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    }

    // Black pixels below the caption: the terminal has drawn text.
    static bool has_dark_text(const QImage& image)
    {
        for (int y = 40; y < image.height(); ++y)
            for (int x = 4; x < image.width() - 4; ++x)
                if (qGray(image.pixel(x, y)) < 64)
                    return true;
        return false;
    }

    void screenshot(window_host& host, const std::string& name)
    {
        QDir().mkpath(TUNVEX_SCREENSHOT_DIR);
        EXPECT_TRUE(grab(host).save(QString(TUNVEX_SCREENSHOT_DIR) + "/" + QString::fromStdString(name) + ".png"));
    }

    std::unique_ptr<test::XSession> session_;
    std::unique_ptr<test::TestPlatform> platform_;
    ForeignWindows* windows_ = nullptr;
    std::unique_ptr<embedded_windows> hosts_;
    std::vector<ProcessId> programs_;
    fs::path dir_;
};

std::string hex(NativeWindow w)
{
    std::ostringstream out;
    out << "0x" << std::hex << w;
    return out.str();
}

// The indentation of the line that names window in `xwininfo -tree`, or -1.
int tree_depth(const std::string& tree, NativeWindow window)
{
    std::istringstream lines(tree);
    std::string line;
    const std::string id = hex(window) + " ";
    while (std::getline(lines, line)) {
        auto first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, id.size(), id) == 0)
            return static_cast<int>(first);
    }
    return -1;
}

std::string file_text(const fs::path& path)
{
    return fs::exists(path) ? test::read_file(path) : std::string();
}

// Under either desktop: the terminal sits in the host's area (host → area →
// program in the window tree), keys typed with xdotool reach it, and when
// it ends by itself its host closes with it.
TEST_P(EmbeddingTest, TerminalIsEmbeddedTakesTypingAndEndsItsHost)
{
    const fs::path typed = dir_ / "typed";
    NativeWindow xterm = start_program(
        {"xterm", "-geometry", "120x40", "-e", "sh", "-c", "read line; printf %s \"$line\" > \"$0\"", typed.string()});
    ASSERT_NE(xterm, 0u);
    window_host* host = embed(xterm);
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->holds_program());
    EXPECT_EQ(host->windowTitle().toStdString(), "Tunvex窗口");

    auto tree = test::run_capture({"xwininfo", "-tree", "-id", hex(static_cast<NativeWindow>(host->winId()))});
    ASSERT_TRUE(tree);
    const int area_depth = tree_depth(*tree, area_of(*host));
    ASSERT_GE(area_depth, 0) << *tree;
    EXPECT_GT(tree_depth(*tree, xterm), area_depth) << *tree;
    // The program fills the area.
    EXPECT_TRUE(test::wait_until([&] {
        WindowGeometry g = windows_->geometry(xterm);
        return g == WindowGeometry{0, 0, host->area().width(), host->area().height()};
    }));
    // Click into the terminal (the host hands it the keyboard), then type.
    ASSERT_TRUE(test::run_capture({"xdotool", "mousemove", "--window", hex(xterm), "200", "200", "click", "1"}));
    test::wait_until([&] { return host->isActiveWindow(); }, 3s);
    ASSERT_TRUE(test::run_capture({"xdotool", "type", "--delay", "30", "hello-embedded"}));
    // For people to look at: the typed line shows inside the host.
    test::wait_until([&] { return has_dark_text(grab(*host)); }, 5s);
    screenshot(*host, GetParam() ? "embedded_xterm_openbox" : "embedded_xterm");
    ASSERT_TRUE(test::run_capture({"xdotool", "key", "Return"}));
    EXPECT_TRUE(test::wait_until([&] { return file_text(typed) == "hello-embedded"; })) << file_text(typed);

    // The shell has ended, so the terminal has: nothing is left to host.
    EXPECT_TRUE(hosts_gone());
}

INSTANTIATE_TEST_SUITE_P(Desktop, EmbeddingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithWindowManager" : "WithoutWindowManager"; });

// The tests below need the window manager: maximising, activation and the
// close request all go through it.
class ManagedEmbeddingTest : public EmbeddingTest {
protected:
    void SetUp() override { start(true); }
};

// A double click on the caption maximises the host and the clock with it; a
// second one restores both. Closing the host then closes the clock, which
// honours the close request.
TEST_F(ManagedEmbeddingTest, ClockFollowsMaximiseAndCloses)
{
    ProcessId pid = 0;
    NativeWindow clock = start_program({"xclock", "-geometry", "700x400", "-update", "1"}, &pid);
    ASSERT_NE(clock, 0u);
    window_host* host = embed(clock);
    ASSERT_NE(host, nullptr);
    screenshot(*host, "embedded_xclock");
    const QSize normal = host->area().size();
    auto program_fills_area = [&] {
        WindowGeometry g = windows_->geometry(clock);
        return g.width == host->area().width() && g.height == host->area().height();
    };

    QTest::mouseDClick(&host->skin().title_label(), Qt::LeftButton);
    EXPECT_TRUE(test::wait_until([&] { return host->area().width() > normal.width() && program_fills_area(); }))
        << host->area().width() << " " << windows_->geometry(clock).width;
    EXPECT_TRUE(host->maximized());

    QTest::mouseDClick(&host->skin().title_label(), Qt::LeftButton);
    EXPECT_TRUE(test::wait_until([&] { return host->area().size() == normal && program_fills_area(); }));
    EXPECT_FALSE(host->maximized());

    hosts_->close_host(*host);
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(static_cast<pid_t>(pid)); }));
    EXPECT_TRUE(hosts_gone());
}

// A program that takes the close request and stays is given back to the
// desktop, shown: it may be asking its user something.
TEST_F(ManagedEmbeddingTest, ProgramThatRefusesToCloseIsGivenBackVisible)
{
    const fs::path asked = dir_ / "asked";
    ProcessId pid = 0;
    NativeWindow refusing =
        start_program({std::string(TUNVEX_BIN_DIR) + "/refusing_window", asked.string()}, &pid);
    ASSERT_NE(refusing, 0u);
    window_host* host = embed(refusing);
    ASSERT_NE(host, nullptr);
    const NativeWindow area = area_of(*host);

    hosts_->close_host(*host);
    EXPECT_TRUE(test::wait_until([&] { return file_text(asked) == "asked\n"; }));
    EXPECT_TRUE(hosts_gone());
    EXPECT_TRUE(test::process_alive(static_cast<pid_t>(pid)));
    EXPECT_NE(windows_->parent(refusing), area);
    EXPECT_TRUE(test::wait_until([&] { return windows_->visible(refusing); }));
}

// bring_to_front reaches the window manager: the host becomes its active
// window again after another window took that place.
TEST_F(ManagedEmbeddingTest, BringToFrontActivatesTheHost)
{
    NativeWindow clock = start_program({"xclock", "-geometry", "700x400"});
    ASSERT_NE(clock, 0u);
    window_host* host = embed(clock);
    ASSERT_NE(host, nullptr);
    // A window that takes the keyboard (a clock does not, so it is never active).
    NativeWindow other = start_program({"xterm", "-geometry", "120x40"});
    ASSERT_NE(other, 0u);

    // xprop ends its answer with the active window's id.
    auto active = [] {
        auto out = test::run_capture({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
        return out ? *out : std::string();
    };
    auto is_active = [&](NativeWindow w) { return active().ends_with(" " + hex(w) + "\n"); };
    const NativeWindow host_window = static_cast<NativeWindow>(host->winId());
    ASSERT_TRUE(hosts_->bring_to_front(other));
    ASSERT_TRUE(test::wait_until([&] { return is_active(other); })) << active();
    ASSERT_TRUE(hosts_->bring_to_front(host_window));
    EXPECT_TRUE(test::wait_until([&] { return is_active(host_window); })) << active();
}

// When the launcher found no window there is nothing to hold: no host opens.
TEST_F(ManagedEmbeddingTest, NoWindowBuildsNoHost)
{
    EXPECT_EQ(hosts_->host_embedded_window(0), nullptr);
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->windowTitle().toStdString();
    EXPECT_TRUE(hosts_->hosts().empty());
}

}  // namespace
}  // namespace tunvex
