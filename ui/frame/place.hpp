// Lays the child widgets of one widget out by a division text: widgets are
// added to named fields, and collocate() (also run on every resize) gives
// each its rectangle.
#pragma once

#include "ui/frame/division.hpp"
#include "ui/frame/layout_geometry.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string_view>

namespace tunvex {

class place : public QObject {
public:
    explicit place(QWidget& owner);
    ~place() override;

    place(const place&) = delete;
    place& operator=(const place&) = delete;

    // Replaces the division text. Throws std::invalid_argument on bad text.
    void div(std::string_view text);
    // Adds a widget to a field; the widgets of a field share it.
    void add(std::string_view field, QWidget* widget);
    // Lays a widget over the whole field.
    void fasten(std::string_view field, QWidget* widget);
    // A hidden field takes no room and its widgets are hidden; showing the
    // field shows them again.
    void field_display(std::string_view field, bool shown);
    bool field_display(std::string_view field) const;
    void collocate();

    // The area of a field at the last collocate(), if it was laid out.
    std::optional<rect> field_rect(std::string_view field) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct field_widgets {
        std::vector<QPointer<QWidget>> shared;
        std::vector<QPointer<QWidget>> fastened;
        // Shown widgets that collocate() hid because a division around the
        // field is hidden; shown again when the field has room once more.
        std::vector<QPointer<QWidget>> hidden_by_layout;
    };

    QPointer<QWidget> owner_;
    division root_;
    std::map<std::string, field_widgets, std::less<>> widgets_;
    std::set<std::string, std::less<>> hidden_;
    field_map laid_out_;
};

}  // namespace tunvex
