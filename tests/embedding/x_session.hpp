// A private X session for one test: its own Xvfb (a free display number,
// ended by process id), optionally the openbox window manager, and the Qt
// application on the xcb platform, so that hosts are real X windows.
#pragma once

#include "tests/platform/xvfb_server.hpp"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QApplication;

namespace tunvex::test {

class XSession {
public:
    explicit XSession(bool window_manager);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Empty when everything runs; otherwise why the test cannot.
    const std::string& unavailable() const { return unavailable_; }

private:
    bool start_window_manager();

    XvfbServer x_;
    pid_t window_manager_ = 0;
    // Outlive the application, as Qt requires.
    std::vector<std::string> qt_args_{"embedding_tests", "-platform", "xcb"};
    std::vector<char*> qt_argv_;
    int qt_argc_ = 3;
    std::unique_ptr<QApplication> app_;
    std::string unavailable_;
};

// True when program is found on PATH.
bool installed(const std::string& program);

// Runs a tool to its end and returns its standard output (none when it could
// not run or did not end within the deadline).
std::optional<std::string> run_capture(const std::vector<std::string>& args,
                                       std::chrono::seconds deadline = std::chrono::seconds(20));

// Keeps the Qt event loop turning until done() or the deadline.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// True while a process with this id exists (the launcher's reaper collects ours).
bool process_alive(pid_t pid);

}  // namespace tunvex::test
