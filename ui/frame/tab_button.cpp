/*
 * Draws the tab's caption as rich text and, while the tab is selected, paints its bottom mark over
 * the label.
 */
#include "ui/frame/tab_button.hpp"

#include "ui/frame/formatted_text.hpp"

#include <QMouseEvent>
#include <QPainter>

namespace tunvex {

tab_button::tab_button(QWidget* parent) : QLabel(parent) {}

tab_button::~tab_button() = default;

void tab_button::set_caption(std::string text)
{
    caption_ = std::move(text);
    setAutoFillBackground(false);
    setTextFormat(Qt::RichText);
    setAlignment(Qt::AlignCenter);
    // font_size is read only here, so a change to it takes effect at the next set_caption().
    setText(QString::fromStdString(formatted_to_rich_text(
        "<color=0x444444 size=" + std::to_string(font_size) + " center>" + caption_ + "</>")));
}

void tab_button::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!selected)
        return;
    QPainter painter(this);
    // With width 200 and mark_inset 30, the mark spans x 30 to 170 in the bottom two rows.
    painter.fillRect(QRect(mark_inset, height() - 2, width() - 2 * mark_inset, 2), mark_colour);
}

void tab_button::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && on_click) {
        on_click();
        return;
    }
    QLabel::mousePressEvent(event);
}

}  // namespace tunvex
