#include "ui/embedding/window_host.hpp"

#include <QCloseEvent>
#include <QCursor>

#include <algorithm>

namespace tunvex {
namespace {

constexpr int edge_width = 2;

// The area below the skin's caption, inside its edges.
QRect program_area(QSize host)
{
    const int top = edge_width + form_skin::header_height(form_skin::style::dialog);
    return QRect(edge_width, top, std::max(1, host.width() - 2 * edge_width),
                 std::max(1, host.height() - top - edge_width));
}

}  // namespace

window_host::window_host(ForeignWindows& windows, NativeWindow program, embedding_timings timings,
                         std::function<void()> pump)
    : blueform(nullptr, initial_rect, "putty"),
      windows_(windows),
      program_(program),
      timings_(timings),
      pump_(std::move(pump)),
      area_(new QWidget(this))
{
    // A window of its own in the task bar, not a modal dialog.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Tunvex窗口");
    set_maximizable(true);
    area_->setObjectName("program_area");
    area_->setAttribute(Qt::WA_NativeWindow);
    area_->setGeometry(program_area(size()));
    on_title_click = [this] { fit_program(); };
    layout("<>");

    close_deadline_.setSingleShot(true);
    connect(&close_deadline_, &QTimer::timeout, this, [this] {
        give_program_back();
        finish();
    });
    connect(&release_poll_, &QTimer::timeout, this, &window_host::wait_for_release);
}

window_host::~window_host()
{
    if (state_ != state::done)
        give_program_back();
}

void window_host::start()
{
    show();
    windows_.watch(program_);
    if (!windows_.exists(program_)) {
        program_ = 0;
        finish();
        return;
    }
    state_ = state::releasing;
    if (windows_.framed_by_desktop(program_))
        windows_.withdraw(program_);
    release_polls_left_ =
        static_cast<int>(timings_.release_wait / std::max(timings_.release_poll, std::chrono::milliseconds(1)));
    wait_for_release();
}

// The window manager answers the withdrawal by taking its frame away; moving
// the window before that would race with it taking the window back.
void window_host::wait_for_release()
{
    if (state_ != state::releasing)
        return release_poll_.stop();
    if (!windows_.framed_by_desktop(program_) || release_polls_left_-- <= 0) {
        release_poll_.stop();
        attach();
        return;
    }
    if (!release_poll_.isActive())
        release_poll_.start(timings_.release_poll);
}

void window_host::attach()
{
    state_ = state::embedded;
    windows_.embed(program_, static_cast<NativeWindow>(area_->winId()));
    fit_program();
    windows_.bring_to_front(static_cast<NativeWindow>(winId()));
    if (pump_)
        pump_();
}

void window_host::fit_program()
{
    if (state_ == state::embedded)
        windows_.fit(program_, area_->width(), area_->height());
}

void window_host::program_destroyed()
{
    program_ = 0;
    finish();
}

// Shown where it was: a program that would not close may be asking its user
// something, and a hidden window could never be reached again.
void window_host::give_program_back()
{
    if (program_ != 0 && state_ != state::created && windows_.exists(program_))
        windows_.give_back(program_);
    program_ = 0;
}

void window_host::stop_waiting()
{
    close_deadline_.stop();
    release_poll_.stop();
    state_ = state::done;
}

void window_host::finish()
{
    stop_waiting();
    close();
}

// Accepted directly: the dialog's own handling would go through reject(),
// which here starts closing again.
void window_host::closeEvent(QCloseEvent* event)
{
    switch (state_) {
    case state::created:
    case state::done:
        event->accept();
        return;
    case state::closing:
        break;
    case state::releasing:
        // Not inside yet, so there is nothing to ask: it only goes back.
        give_program_back();
        stop_waiting();
        event->accept();
        return;
    case state::embedded:
        if (!windows_.request_close(program_)) {
            give_program_back();
            stop_waiting();
            event->accept();
            return;
        }
        state_ = state::closing;
        close_deadline_.start(timings_.close_wait);
        break;
    }
    event->ignore();
}

// Escape would only hide the dialog; the host always goes through closing.
void window_host::reject()
{
    close();
}

void window_host::resizeEvent(QResizeEvent* event)
{
    blueform::resizeEvent(event);
    area_->setGeometry(program_area(size()));
    fit_program();
}

// A click below the caption hands the keyboard to the program; one on the
// caption leaves it with the host.
void window_host::changeEvent(QEvent* event)
{
    blueform::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || state_ != state::embedded)
        return;
    const QRect area_on_screen(area_->mapToGlobal(QPoint(0, 0)), area_->size());
    if (area_on_screen.contains(QCursor::pos()))
        windows_.focus(program_);
}

}  // namespace tunvex
