#include "tests/platform/xvfb_server.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace tunvex::test {

XvfbServer::XvfbServer(int width, int height)
{
    const char* old = std::getenv("DISPLAY");
    had_display_ = old != nullptr;
    old_display_ = old ? old : "";

    // Display numbers from 0 up are where every other X server on a shared
    // machine starts looking, and one going away there can take the new
    // server's socket with it; ours start higher, at a number of their own.
    const int first = 100 + static_cast<int>(::getpid() % 800);
    for (int n = first; n < first + 40 && pid_ == 0; ++n) {
        if (::access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
            continue;
        start(n, width, height);
    }
    if (!display_.empty())
        ::setenv("DISPLAY", display_.c_str(), 1);
}

// Xvfb writes the display number to descriptor 3 once it accepts clients.
void XvfbServer::start(int number, int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Without -noreset the server starts over each time its last client
    // leaves, and refuses the clients that try to connect meanwhile.
    std::vector<std::string> args{"Xvfb", ":" + std::to_string(number), "-displayfd", "3", "-screen", "0", screen,
                                  "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 01, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return;
    }

    std::string answer;
    pollfd pfd{fds[0], POLLIN, 0};
    while (::poll(&pfd, 1, 10000) > 0) {
        char c = 0;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        answer.push_back(c);
    }
    ::close(fds[0]);
    if (answer != std::to_string(number)) {
        // Taken after all (the lock was made between the look and the start).
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return;
    }
    pid_ = pid;
    display_ = ":" + answer;
}

XvfbServer::~XvfbServer()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (had_display_)
        ::setenv("DISPLAY", old_display_.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}  // namespace tunvex::test
