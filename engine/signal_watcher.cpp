#include "engine/signal_watcher.hpp"

#include <ctime>

namespace tunvex {

SignalWatcher::SignalWatcher(std::function<void()> on_signal) : on_signal_(std::move(on_signal))
{
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    thread_ = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher()
{
    done_ = true;
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SignalWatcher::watch()
{
    // Wakes up now and then to notice the end of the watch.
    const timespec tick{0, 100'000'000};
    while (!done_) {
        if (sigtimedwait(&signals_, nullptr, &tick) > 0)
            on_signal_();
    }
}

}  // namespace tunvex
