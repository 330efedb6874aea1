// The program's dialog window: a frameless modal form without a task-bar
// button, carrying the dialog-style skin and a layout for its content.
#pragma once

#include "ui/frame/form_skin.hpp"
#include "ui/frame/place.hpp"

#include <QDialog>

#include <functional>
#include <string>
#include <string_view>

namespace tunvex {

class blueform : public QDialog {
public:
    // At rect (screen coordinates); owner may be null.
    blueform(QWidget* owner, QRect rect, std::string title);
    // Placed by the dialog placement rule on the primary screen.
    blueform(QWidget* owner, QSize size, std::string title);
    ~blueform() override;

    // Applies the skin's frame around the content division text. On a
    // maximizable form, a double click on the title toggles maximized.
    void layout(std::string_view content);

    form_skin& skin() { return skin_; }
    place& layout_object() { return layout_; }

    bool maximized() const { return maximized_; }
    bool maximizable() const { return maximizable_; }
    void set_maximizable(bool on) { maximizable_ = on; }
    // Caption handlers for windows that host other programs.
    std::function<void()> on_title_click;
    std::function<void()> on_title_double_click;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    form_skin skin_;
    place layout_;
    bool maximized_ = false;
    bool maximizable_ = false;
};

}  // namespace tunvex
