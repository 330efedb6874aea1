// Moves a top-level window while one of its handle widgets is dragged with
// the left button; the window's size never changes.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace tunvex {

class window_dragger : public QObject {
public:
    explicit window_dragger(QWidget& target);

    void add_handle(QWidget* handle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> target_;
    bool dragging_ = false;
    QPoint press_global_;
    QPoint press_window_pos_;
};

}  // namespace tunvex
