// A tab of a tab strip: a centred grey caption, and while selected a 2-pixel
// blue mark along the bottom, mark_inset pixels short of each side.
#pragma once

#include <QColor>
#include <QLabel>

#include <cstdint>
#include <functional>
#include <string>

namespace tunvex {

class tab_button : public QLabel {
public:
    static constexpr QColor mark_colour{52, 145, 255};

    explicit tab_button(QWidget* parent);
    ~tab_button() override;

    void set_caption(std::string text);
    const std::string& caption_text() const { return caption_; }

    // Owners switch tabs by setting selected and repainting (update()).
    bool selected = false;
    std::int32_t mark_inset = 30;
    std::int32_t font_size = 14;
    // Runs on a left click.
    std::function<void()> on_click;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::string caption_;
};

}  // namespace tunvex
