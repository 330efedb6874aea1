// The organization dialogs' window: a decorated modal dialog of a fixed size,
// centred on its owner's window, with a layout for its widgets.
#pragma once

#include "ui/frame/place.hpp"

#include <QDialog>

#include <string_view>

namespace tunvex {

class plain_dialog : public QDialog {
public:
    plain_dialog(QWidget* owner, QSize size, std::string_view title);

    place& layout_object() { return layout_; }

private:
    place layout_;
};

}  // namespace tunvex
