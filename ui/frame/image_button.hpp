// A button drawn from one picture that holds its state images side by side:
// normal, hovered, pressed (left to right, equal widths).
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace tunvex {

class image_button : public QAbstractButton {
public:
    static constexpr int state_count = 3;
    enum class state { normal = 0, hovered = 1, pressed = 2 };

    image_button(QWidget* parent, const QString& picture_file);

    // A missing file leaves the button without a picture; it still works.
    bool has_picture() const { return !picture_.isNull(); }
    state current_state() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap picture_;
    bool hovered_ = false;
};

}  // namespace tunvex
