/*
 * Builds the program's modal frameless dialog around a form_skin and a place layout. layout()
 * frames the content and, on a maximizable form, watches the skin's title label for clicks.
 */
#include "ui/frame/blueform.hpp"

#include "ui/frame/dialog_placement.hpp"

#include <QEvent>
#include <QMouseEvent>

namespace tunvex {

blueform::blueform(QWidget* owner, QRect rect, std::string title)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint),
      skin_(*this, form_skin::style::dialog, std::move(title)),
      layout_(*this)
{
    setModal(true);
    setWindowTitle(QString::fromStdString(skin_.title()));
    setGeometry(rect);
}

// Delegates to the rect constructor, with the size centred on the primary screen.
blueform::blueform(QWidget* owner, QSize size, std::string title)
    : blueform(owner, QRect(dialog_position(primary_screen_size(), size), size), std::move(title))
{
}

blueform::~blueform() = default;

void blueform::layout(std::string_view content)
{
    skin_.apply_layout(layout_, content);
    // The filter is installed only here, so set_maximizable must be called before layout().
    // Otherwise neither title handler ever fires.
    if (maximizable_)
        skin_.title_label().installEventFilter(this);
    layout_.collocate();
}

bool blueform::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &skin_.title_label()) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            maximized_ = !maximized_;
            if (maximized_)
                showMaximized();
            else
                showNormal();
            if (on_title_double_click)
                on_title_double_click();
            // Lays the content out again for the new window size.
            layout_.collocate();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress && on_title_click)
            on_title_click();
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tunvex
