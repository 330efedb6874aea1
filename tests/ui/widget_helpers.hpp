// Helpers of the widget tests: real mouse events, answering message boxes,
// waiting on the event loop, screenshots.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunvex::test {

// Sends a mouse event to w at a position inside it, as the platform would.
void send_mouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The pointer moves over w with no button down.
void hover(QWidget* w, QPoint local);
// Press, release, double click, release at one point, as a real double click arrives.
void double_click(QWidget* w, QPoint local, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Press at from, move by delta (in steps), release; positions inside w.
void drag(QWidget* w, QPoint from, QPoint delta);

// Answers the next message boxes that open, one answer each, in order, and
// keeps what they showed; further boxes are dismissed and recorded too.
// Stops watching two seconds after the last box.
class box_answerer {
public:
    struct seen_box {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    explicit box_answerer(std::vector<QMessageBox::StandardButton> answers);
    explicit box_answerer(QMessageBox::StandardButton answer) : box_answerer(std::vector{answer}) {}

    bool answered() const { return !seen_.empty(); }
    const std::vector<seen_box>& seen() const { return seen_; }
    const QString& title() const { return seen_.at(0).title; }
    const QString& text() const { return seen_.at(0).text; }
    QMessageBox::Icon icon() const { return seen_.at(0).icon; }

private:
    QTimer timer_;
    int idle_ticks_ = 0;
    std::vector<QMessageBox::StandardButton> answers_;
    std::vector<seen_box> seen_;
};

// Runs the event loop until done() or the timeout; returns done().
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Saves a picture of the widget as <build>/screenshots/<name>.png and returns its path.
std::string save_screenshot(QWidget& w, const std::string& name);

}  // namespace tunvex::test
