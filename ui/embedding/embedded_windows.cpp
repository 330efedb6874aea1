#include "ui/embedding/embedded_windows.hpp"

#include <QSocketNotifier>

#include <algorithm>

namespace tunvex {

embedded_windows::embedded_windows(ForeignWindows* windows, embedding_timings timings)
    : windows_(windows), timings_(timings)
{
    if (!windows_)
        return;
    notifier_ = new QSocketNotifier(windows_->event_descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &embedded_windows::process_events);
}

// The client is ending: each program is asked to close as the user closing
// its host would, and is given back at once, so that one that stays is
// left visible on the desktop instead of dying with the host.
embedded_windows::~embedded_windows()
{
    for (auto& host : hosts_) {
        if (host && host->holds_program())
            windows_->request_close(host->program());
        delete host.data();
    }
}

window_host* embedded_windows::host_embedded_window(NativeWindow program)
{
    if (!windows_ || program == 0)
        return nullptr;
    std::erase_if(hosts_, [](const QPointer<window_host>& h) { return h.isNull(); });
    auto* host = new window_host(*windows_, program, timings_, [this] { process_events(); });
    hosts_.emplace_back(host);
    host->start();
    process_events();
    return host;
}

bool embedded_windows::bring_to_front(NativeWindow window)
{
    if (!windows_ || window == 0)
        return false;
    windows_->bring_to_front(window);
    return true;
}

std::vector<window_host*> embedded_windows::hosts() const
{
    std::vector<window_host*> open;
    for (const auto& host : hosts_)
        if (host && host->isVisible())
            open.push_back(host.data());
    return open;
}

void embedded_windows::process_events()
{
    windows_->process_events([this](NativeWindow gone) {
        for (const auto& host : hosts_)
            if (host && host->program() == gone)
                host->program_destroyed();
    });
}

}  // namespace tunvex
