// A real program started for a test: its own working directory, standard
// error (and output) in a file, stopped by signal.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tunvex::test {

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workdir, const std::filesystem::path& output);
    ~ChildProcess();  // SIGKILL if still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    void signal(int signo);
    // Exit code once the process has ended; nullopt on time-out or when a
    // signal ended it.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    std::string output() const;
    // Polls the output until it contains text.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::filesystem::path output_;
};

// The port a tunvexserver reported in its "listening on port N" line.
std::optional<unsigned short> relay_port(const ChildProcess& relay, std::chrono::milliseconds timeout);

}  // namespace tunvex::test
