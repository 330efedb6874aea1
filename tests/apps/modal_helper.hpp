// Acting inside a modal dialog that the code under test runs with exec():
// while the object lives, a timer polls for the next visible modal widget of
// the wanted type and runs the action on it once.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

namespace tunvex::test {

template <class Dialog>
class modal_action {
public:
    explicit modal_action(std::function<void(Dialog&)> action) : action_(std::move(action))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            timer_.stop();
            done_ = true;
            action_(*dialog);
        });
        timer_.start(10);
    }

    // True once the action has run.
    bool done() const { return done_; }

private:
    std::function<void(Dialog&)> action_;
    QTimer timer_;
    bool done_ = false;
};

}  // namespace tunvex::test
