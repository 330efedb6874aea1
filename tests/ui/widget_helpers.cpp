/*
 * Drives widgets in tests through the application's own event delivery. send_mouse builds one
 * mouse event with both local and global positions and delivers it at once, and hover,
 * double_click and drag combine it into gestures. box_answerer polls for modal message boxes on a
 * timer, wait_until spins the event loop until a condition holds, and save_screenshot writes a
 * widget's rendering to disk.
 */
#include "widget_helpers.hpp"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>

namespace tunvex::test {

void send_mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held,
                Qt::KeyboardModifiers modifiers)
{
    // The global position is derived from the local one through mapToGlobal, so handlers that read
    // either coordinate agree.
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, held, modifiers);
    // sendEvent delivers synchronously, so the widget has already reacted when this returns.
    QApplication::sendEvent(w, &e);
}

void hover(QWidget* w, QPoint local)
{
    send_mouse(w, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
}

void double_click(QWidget* w, QPoint local, Qt::KeyboardModifiers modifiers)
{
    // The held buttons follow the press state: left is held on press and double click, and nothing
    // is held after each release.
    send_mouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton, modifiers);
    send_mouse(w, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton, modifiers);
    send_mouse(w, QEvent::MouseButtonDblClick, local, Qt::LeftButton, Qt::LeftButton, modifiers);
    send_mouse(w, QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton, modifiers);
}

void drag(QWidget* w, QPoint from, QPoint delta)
{
    const QPoint global_from = w->mapToGlobal(from);
    send_mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // The window may move under the pointer: aim every step at a global point.
    for (int step = 1; step <= 4; ++step) {
        // For a delta of (40,-8), the moves land at global_from plus (10,-2), (20,-4), (30,-6) and
        // (40,-8). Each point is mapped back through the widget's current position.
        const QPoint global = global_from + delta * step / 4;
        send_mouse(w, QEvent::MouseMove, w->mapFromGlobal(global), Qt::NoButton, Qt::LeftButton);
    }
    send_mouse(w, QEvent::MouseButtonRelease, w->mapFromGlobal(global_from + delta), Qt::LeftButton, Qt::NoButton);
}

box_answerer::box_answerer(std::vector<QMessageBox::StandardButton> answers) : answers_(std::move(answers))
{
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // The timer ticks every 10 ms, so after 200 ticks with no new box (about two seconds) it
        // stops for good.
        if (++idle_ticks_ > 200) {
            timer_.stop();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen_.push_back({box->windowTitle(), box->text(), box->icon()});
        // Resetting here makes the two seconds count from the latest box.
        idle_ticks_ = 0;
        // A box beyond the expected ones, or one without the expected
        // button, is recorded and dismissed, so that the test fails on
        // seen() instead of hanging in it or crashing.
        QAbstractButton* button = seen_.size() > answers_.size() ? nullptr : box->button(answers_[seen_.size() - 1]);
        if (button)
            button->click();
        else
            box->done(0);
    });
    timer_.start();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // done() is asked once more, so a condition met during the last round still counts after the
    // timeout.
    return done();
}

std::string save_screenshot(QWidget& w, const std::string& name)
{
    const QString dir = QStringLiteral(TUNVEX_SCREENSHOT_DIR);
    // mkpath also creates missing parent folders, and it succeeds when the folder already exists.
    QDir().mkpath(dir);
    const QString path = dir + "/" + QString::fromStdString(name) + ".png";
    // grab renders the widget as it currently appears, including its children.
    w.grab().save(path, "PNG");
    return path.toStdString();
}

}  // namespace tunvex::test
