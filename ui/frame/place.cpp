/*
 * Binds a parsed division tree to the widgets of one owner. div sets the tree, add and fasten
 * attach widgets to named fields, and collocate computes the fields and sets each widget's
 * geometry. An event filter on the owner runs collocate on every resize.
 */
#include "ui/frame/place.hpp"

#include <QEvent>

namespace tunvex {

namespace {

void set_geometry(QWidget* w, const rect& r)
{
    if (w)
        w->setGeometry(r.x, r.y, r.w, r.h);
}

void set_visible(const std::vector<QPointer<QWidget>>& widgets, bool shown)
{
    for (const auto& w : widgets) {
        // Entries whose widget was destroyed are null and skipped.
        if (w)
            w->setVisible(shown);
    }
}

}  // namespace

place::place(QWidget& owner) : owner_(&owner)
{
    owner.installEventFilter(this);
}

place::~place()
{
    if (owner_)
        owner_->removeEventFilter(this);
}

void place::div(std::string_view text)
{
    root_ = parse_division(text);
}

void place::add(std::string_view field, QWidget* widget)
{
    // A field may hold many widgets: added ones split the field among them, fastened ones each get
    // the whole field.
    widgets_[std::string(field)].shared.emplace_back(widget);
}

void place::fasten(std::string_view field, QWidget* widget)
{
    widgets_[std::string(field)].fastened.emplace_back(widget);
}

void place::field_display(std::string_view field, bool shown)
{
    if (shown) {
        if (auto it = hidden_.find(field); it != hidden_.end())
            hidden_.erase(it);
    } else {
        // The layout sees this only at the next collocate, while the field's widgets are shown or
        // hidden at once.
        hidden_.insert(std::string(field));
    }
    auto it = widgets_.find(field);
    if (it != widgets_.end()) {
        set_visible(it->second.shared, shown);
        set_visible(it->second.fastened, shown);
    }
}

bool place::field_display(std::string_view field) const
{
    return hidden_.find(field) == hidden_.end();
}

void place::collocate()
{
    if (!owner_)
        return;
    laid_out_ = layout_fields(root_, rect{0, 0, owner_->width(), owner_->height()}, hidden_);
    for (auto& [name, widgets] : widgets_) {
        auto area = laid_out_.find(name);
        // Widgets hidden here are remembered and shown again when their field returns to the
        // layout.
        if (area == laid_out_.end()) {
            // Inside a hidden division: no room, so nothing to show.
            for (const auto* list : {&widgets.shared, &widgets.fastened})
                for (const auto& w : *list)
                    // Not one its owner hid on purpose (a child not yet
                    // shown counts as shown: it appears with its parent).
                    if (w && !(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))) {
                        w->hide();
                        widgets.hidden_by_layout.push_back(w);
                    }
            continue;
        }
        set_visible(widgets.hidden_by_layout, true);
        widgets.hidden_by_layout.clear();
        // The i-th added widget gets the i-th part of the field.
        auto parts = split_field(area->second, widgets.shared.size());
        for (std::size_t i = 0; i < parts.size(); ++i)
            set_geometry(widgets.shared[i], parts[i]);
        for (const auto& w : widgets.fastened)
            set_geometry(w, area->second.area);
    }
}

std::optional<rect> place::field_rect(std::string_view field) const
{
    auto it = laid_out_.find(field);
    if (it == laid_out_.end())
        return std::nullopt;
    return it->second.area;
}

bool place::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == owner_ && event->type() == QEvent::Resize)
        collocate();
    // Returns false so the resize still reaches the owner.
    return false;
}

}  // namespace tunvex
