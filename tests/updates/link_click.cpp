/*
 * Finds and clicks a label's hyperlink with real mouse events. The pointer hovers every second
 * pixel along the label's vertical middle until linkHovered names a link, then presses and
 * releases at that point.
 */
#include "tests/updates/link_click.hpp"

#include "tests/ui/widget_helpers.hpp"

namespace tunvex::test {

bool click_link(QLabel& label)
{
    QString hovered;
    const auto watch = QObject::connect(&label, &QLabel::linkHovered, [&](const QString& link) { hovered = link; });
    const int y = label.height() / 2;
    bool found = false;
    for (int x = 1; x < label.width() && !found; x += 2) {
        hover(&label, QPoint(x, y));
        if (!hovered.isEmpty()) {
            send_mouse(&label, QEvent::MouseButtonPress, QPoint(x, y), Qt::LeftButton, Qt::LeftButton);
            send_mouse(&label, QEvent::MouseButtonRelease, QPoint(x, y), Qt::LeftButton, Qt::NoButton);
            found = true;
        }
    }
    // The connection is removed before returning because the slot writes to the local hovered by
    // reference.
    QObject::disconnect(watch);
    return found;
}

}  // namespace tunvex::test
