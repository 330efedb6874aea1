// The program's skin for a frameless window: 2-pixel blue edges, a blue
// header with the title, a close button and (main style) a menu button,
// dragging by the header and title, and (main style) resizing by the edges.
#pragma once

#include "ui/frame/image_button.hpp"
#include "ui/frame/place.hpp"

#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <string>
#include <string_view>

namespace tunvex {

class edge_resizer;
class window_dragger;

class form_skin {
public:
    enum class style { main, dialog };

    static constexpr QColor edge_colour{0, 89, 188};
    static constexpr QColor header_colour{0, 159, 255};

    // Builds the skin's widgets on owner; the caller keeps the skin alive as
    // long as owner.
    form_skin(QWidget& owner, style s, std::string title);

    form_skin(const form_skin&) = delete;
    form_skin& operator=(const form_skin&) = delete;

    // Lays the skin's frame around content (the window's own division text)
    // into layout, which must be bound to the owner. Call once, after the
    // window's own widgets exist.
    void apply_layout(place& layout, std::string_view content);

    static int header_height(style s) { return s == style::main ? 56 : 36; }
    // The title label's formatted text for a style.
    static std::string title_markup(style s, std::string_view title);

    style skin_style() const { return style_; }
    const std::string& title() const { return title_; }
    QWidget& header() { return *header_; }
    QLabel& title_label() { return *title_label_; }
    image_button& close_button() { return *close_button_; }
    image_button& menu_button() { return *menu_button_; }
    QMenu& menu() { return *menu_; }
    QWidget& edge(int index) { return *edges_[index]; }  // left, right, top, bottom

private:
    std::string title_;
    QWidget* owner_;
    style style_;
    bool menu_shown_;
    QLabel* edges_[4];
    QWidget* header_;
    image_button* close_button_;
    image_button* menu_button_;
    QLabel* title_label_;
    QMenu* menu_;
    place header_layout_;
    window_dragger* dragger_;
    edge_resizer* resizer_ = nullptr;
};

}  // namespace tunvex
