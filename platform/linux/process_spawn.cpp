#include "platform/linux/process_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

extern char** environ;

namespace tunvex::linux_backend {
namespace {

// RAII for the two posix_spawn attribute objects.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// A pipe whose read end becomes a child's standard input, already holding
// the whole input and closed for writing, so the child reads it and then the
// end, and writing never waits for the child or meets a closed reader.
class InputPipe {
public:
    bool fill(const std::string& input)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read_end_ = fds[0];
        std::size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = ::write(fds[1], input.data() + written, input.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        return written == input.size();
    }
    ~InputPipe()
    {
        if (read_end_ >= 0)
            ::close(read_end_);
    }
    int read_end() const { return read_end_; }

private:
    int read_end_ = -1;
};

}  // namespace

ProcessId spawn_detached(const std::vector<std::string>& args, ChildOutput output, SpawnExtras extras)
{
    if (args.empty() || args.front().empty())
        return 0;
    // Written while this process holds the read end: the input must fit the
    // pipe's buffer, which the callers' limits keep it well inside.
    InputPipe input;
    if (!extras.input.empty() && (extras.input.size() > PIPE_BUF || !input.fill(extras.input)))
        return 0;

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (input.read_end() >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions_, input.read_end(), 0);
    else if (output == ChildOutput::discard)
        posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
    if (output == ChildOutput::discard) {
        posix_spawn_file_actions_addopen(&setup.actions_, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    // Listening sockets of the engine must not live on in a started program,
    // or a closed mapping would keep its port.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);

    // The child starts clean: no blocked signals, default dispositions, and a
    // session of its own so that a terminal's Ctrl+C does not reach it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&setup.attr_, &none);
    posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
    posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &setup.actions_, &setup.attr_, argv.data(), environ) != 0)
        return 0;

    std::thread([pid, on_exit = std::move(extras.on_exit)] {
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (on_exit)
            on_exit(ended == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }).detach();
    return pid;
}

}  // namespace tunvex::linux_backend
