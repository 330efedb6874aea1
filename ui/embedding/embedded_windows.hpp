// The client's window hosts: builds one for each program window the launcher
// found, tells each host when its program's window is destroyed, and brings
// windows to the front. Everything runs on the user-interface thread; the
// window system's events arrive through the event loop.
#pragma once

#include "platform/foreign_windows.hpp"
#include "ui/embedding/embedding_timings.hpp"
#include "ui/embedding/window_host.hpp"

#include <QObject>
#include <QPointer>

#include <vector>

class QSocketNotifier;

namespace tunvex {

class embedded_windows : public QObject {
public:
    // windows may be null (no window system): then nothing is ever hosted.
    explicit embedded_windows(ForeignWindows* windows, embedding_timings timings = {});
    // Hosts still open give their programs back to the desktop.
    ~embedded_windows() override;

    embedded_windows(const embedded_windows&) = delete;
    embedded_windows& operator=(const embedded_windows&) = delete;

    // Builds and shows a host for program. No window, no host: an empty
    // frame would only stand in the user's way. Returns the host or null.
    window_host* host_embedded_window(NativeWindow program);
    // Brings a top-level window to the front and activates it.
    bool bring_to_front(NativeWindow window);
    // Asks the host's program to close, then closes the host.
    void close_host(window_host& host) { host.close(); }

    // The hosts that are still open, in the order they were built.
    std::vector<window_host*> hosts() const;

private:
    void process_events();

    ForeignWindows* windows_;
    embedding_timings timings_;
    QSocketNotifier* notifier_ = nullptr;
    std::vector<QPointer<window_host>> hosts_;
};

}  // namespace tunvex
