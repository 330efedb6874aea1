// The skinned frame that holds another program's window, so that a terminal
// or a remote desktop started for a mapped service looks like part of the
// client. It moves the program's window into a native area below its caption,
// keeps it at the area's size, hands it the keyboard when the host is
// activated with the pointer over it, and on closing asks the program to
// close, giving its window back to the desktop when it does not.
#pragma once

#include "platform/foreign_windows.hpp"
#include "ui/embedding/embedding_timings.hpp"
#include "ui/frame/blueform.hpp"

#include <QTimer>

#include <functional>

namespace tunvex {

class window_host : public blueform {
public:
    static constexpr QRect initial_rect{100, 100, 802, 639};

    // pump handles the window system's queued events (the program's
    // destruction among them); it is called after each batch of window calls.
    window_host(ForeignWindows& windows, NativeWindow program, embedding_timings timings, std::function<void()> pump);
    // A program still inside is given back to the desktop, shown: its
    // window would otherwise be destroyed with the host's.
    ~window_host() override;

    window_host(const window_host&) = delete;
    window_host& operator=(const window_host&) = delete;

    // Shows the host and moves the program's window in.
    void start();
    // The program's window, until it is gone or given back.
    NativeWindow program() const { return program_; }
    bool holds_program() const { return state_ == state::embedded || state_ == state::closing; }
    QWidget& area() { return *area_; }
    // The program's window was destroyed: there is nothing left to host.
    void program_destroyed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class state { created, releasing, embedded, closing, done };

    void wait_for_release();
    void attach();
    void fit_program();
    void give_program_back();
    void stop_waiting();
    void finish();

    ForeignWindows& windows_;
    NativeWindow program_;
    embedding_timings timings_;
    std::function<void()> pump_;
    QWidget* area_;
    QTimer close_deadline_;
    QTimer release_poll_;
    int release_polls_left_ = 0;
    state state_ = state::created;
};

}  // namespace tunvex
