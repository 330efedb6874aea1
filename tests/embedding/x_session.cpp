/*
 * Supplies the helpers that embedding tests use to run under a private X display: spawning child
 * processes with redirected output, searching PATH, capturing a tool's output under a deadline,
 * turning the Qt event loop until a condition holds, and checking whether a process id exists.
 * XSession's constructor relies on x_ having started Xvfb, optionally starts openbox and waits for
 * it, and only then builds the QApplication from qt_args_. If a step fails, unavailable_ holds the
 * reason and no application is created. The destructor resets the application first, then stops
 * openbox with SIGTERM and waits for it; x_ is destroyed last, after the destructor body.
 */
#include "tests/embedding/x_session.hpp"

#include "tests/platform/test_files.hpp"

#include <QApplication>
#include <QThread>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace tunvex::test {
namespace {

// Runs args[0], searched on PATH. Standard output goes to out_fd when that is non-negative,
// otherwise to err_file, and standard error is appended to err_file. Any spawn failure returns 0,
// so callers test for pid == 0.
pid_t spawn(const std::vector<std::string>& args, int out_fd, const std::string& err_file = "/dev/null")
{
    std::vector<char*> argv;
    // posix_spawnp wants non-const char pointers, so a mutable copy backs argv and must stay alive
    // until the call returns.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // run_capture passes a pipe's write end here; start_window_manager passes -1, so both of
    // openbox's output streams land in its log file.
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// An EWMH window manager puts a window id in _NET_SUPPORTING_WM_CHECK on the root window, and a
// one-item property counts as running. Each call opens its own connection to the display named by
// DISPLAY, so it reads the current state.
bool window_manager_running()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data) == Success
                 && count == 1;
    // Xlib may hand back data even when the count check fails, so it is freed before the answer is
    // used.
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return found;
}

}  // namespace

// Splits PATH on ':' and tests each folder for an executable file of that name; empty entries are
// skipped. An unset PATH gives one empty folder and returns false.
bool installed(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // Using <= lets the last segment after the final colon be visited. For "/a:/b", the first pass
    // finds colon 2 and checks "/a"; the second starts at 3, finds no colon, checks "/b", then
    // breaks.
    while (start <= folders.size()) {
        size_t colon = folders.find(':', start);
        std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

// Reads the child's standard output through a pipe in 4 KiB chunks, polling every 100 ms, until
// end of file or the deadline. Output is returned only when the tool exits with status 0.
std::optional<std::string> run_capture(const std::vector<std::string>& args, std::chrono::seconds deadline)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = spawn(args, fds[1]);
    ::close(fds[1]);
    if (pid == 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool ended = false;
    while (std::chrono::steady_clock::now() < end) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            ended = true;
            break;
        }
    }
    ::close(fds[0]);
    // On timeout the child is killed, so the blocking waitpid below cannot hang.
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// done is checked before the clock, so a condition that is already true returns true even with a
// zero deadline. Each turn handles Qt events for up to 20 ms and then sleeps 10 ms.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

bool process_alive(pid_t pid)
{
    // Signal 0 only checks that the process exists. EPERM still means it exists, so only ESRCH
    // counts as gone. Non-positive ids are rejected because kill treats them as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

XSession::XSession(bool window_manager) : x_(1280, 800)
{
    if (!x_.available()) {
        unavailable_ = "Xvfb is not installed";
        return;
    }
    // When openbox cannot start, unavailable_ is already set and app_ stays null.
    if (window_manager && !start_window_manager())
        return;
    // qt_argv_ points into the strings of qt_args_, and qt_argc_ of 3 matches their count;
    // QApplication keeps references to both, so they are members.
    for (auto& arg : qt_args_)
        qt_argv_.push_back(arg.data());
    qt_argv_.push_back(nullptr);
    app_ = std::make_unique<QApplication>(qt_argc_, qt_argv_.data());
}

// Tried more than once: openbox has been seen to end without a word on a
// busy machine before it took the screen.
bool XSession::start_window_manager()
{
    if (!installed("openbox")) {
        unavailable_ = "openbox is not installed";
        return false;
    }
    // One log per process id, so parallel test processes do not share a log.
    const std::string log = std::filesystem::temp_directory_path() / ("tunvex-openbox-" + std::to_string(::getpid()));
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The log is removed before each attempt, so the text read after a failure covers only
        // that attempt.
        std::filesystem::remove(log);
        window_manager_ = spawn({"openbox", "--sm-disable"}, -1, log);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        // Waits until openbox advertises itself, 20 seconds pass, or openbox has already exited;
        // in that last case waitpid returns nonzero and fills status.
        while (!window_manager_running() && std::chrono::steady_clock::now() < end
               && ::waitpid(window_manager_, &status, WNOHANG) == 0)
            QThread::msleep(20);
        if (window_manager_running()) {
            std::filesystem::remove(log);
            return true;
        }
        ::kill(window_manager_, SIGKILL);
        ::waitpid(window_manager_, &status, 0);
        window_manager_ = 0;
        const char* display = std::getenv("DISPLAY");
        // Rewritten on each failed attempt, so after three failures the reason and log are those
        // of the last attempt.
        unavailable_ = "openbox did not start on " + std::string(display ? display : "(none)") + " (status "
                       + std::to_string(status) + "): " + read_file(log);
    }
    std::filesystem::remove(log);
    return false;
}

XSession::~XSession()
{
    // The application goes first, while openbox and Xvfb are still running.
    app_.reset();
    if (window_manager_ > 0) {
        ::kill(window_manager_, SIGTERM);
        int status = 0;
        ::waitpid(window_manager_, &status, 0);
    }
}

}  // namespace tunvex::test
