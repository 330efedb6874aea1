/*
 * Runs a program with fork and execv in a chosen working directory, sending its standard output
 * and error to one file that is truncated first. running() reaps the child without blocking and
 * keeps its status, and wait() and the destructor are built on it. output() rereads the whole file
 * on each call, which lets wait_for_output and relay_port poll it.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tunvex::test {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::filesystem::path& workdir, const std::filesystem::path& output)
    : output_(output)
{
    // argv points into the strings of owned, so owned must stay alive until execv; the program
    // path is both argv[0] and the file execv runs.
    std::vector<std::string> owned;
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Converted before fork so that the child only passes ready pointers.
    const std::string dir = workdir.string();
    const std::string out = output.string();

    // Emptied here, not in the child: a caller that polls the output right
    // after this returns must not find the last process's lines in the
    // same file (the child may not have run yet).
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot open " + out);
    pid_ = fork();
    if (pid_ < 0) {
        close(fd);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // Both descriptors share one open file and offset, so stdout and stderr interleave in
        // write order; the dup2 copies lack O_CLOEXEC and survive execv, while fd itself closes.
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        // 127 marks both a failed chdir and a failed execv; wait() then reports 127.
        _exit(127);
    }
    close(fd);
}

ChildProcess::~ChildProcess()
{
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

void ChildProcess::signal(int signo)
{
    // After reaping, the pid may belong to another process, so no signal is sent.
    if (!reaped_)
        ::kill(pid_, signo);
}

bool ChildProcess::running()
{
    if (reaped_)
        return false;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs; a -1 result also leaves it counted as
    // running.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = status;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Still running, or ended by a signal such as SIGKILL, gives nullopt.
    if (!reaped_ || !WIFEXITED(status_))
        return std::nullopt;
    return WEXITSTATUS(status_);
}

std::string ChildProcess::output() const
{
    std::ifstream in(output_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // do-while checks the file at least once, even with a zero timeout.
    do {
        if (output().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::optional<unsigned short> relay_port(const ChildProcess& relay, std::chrono::milliseconds timeout)
{
    const std::string marker = "listening on port ";
    if (!relay.wait_for_output(marker, timeout))
        return std::nullopt;
    const std::string text = relay.output();
    // The marker is known to be present here; stoi reads only the leading digits, so "listening on
    // port 8443\n" yields 8443.
    const auto at = text.find(marker) + marker.size();
    return static_cast<unsigned short>(std::stoi(text.substr(at)));
}

}  // namespace tunvex::test
