// Turns SIGINT and SIGTERM into a call on a thread of its own, so that the
// headless engine can log out and end cleanly whatever it is doing. The
// signals are blocked in the constructing thread and the threads it starts
// afterwards; construct it before any other thread exists.
#pragma once

#include <atomic>
#include <functional>
#include <signal.h>
#include <thread>

namespace tunvex {

class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void()> on_signal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    void watch();

    std::function<void()> on_signal_;
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace tunvex
