/*
 * Builds the frame of a frameless window. The constructor creates four edge labels, a header with
 * a title label and two image buttons, a menu and a window dragger, each parented to the owner or
 * the header. apply_layout then writes division text that wraps the caller's content between the
 * header and the bottom edge. It binds each widget to the field with the same name in that text
 * and wires the close button. Only the main style shows the menu button and gets an edge resizer.
 */
#include "ui/frame/form_skin.hpp"

#include "ui/frame/edge_resizer.hpp"
#include "ui/frame/formatted_text.hpp"
#include "ui/frame/images.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/frame/window_dragger.hpp"

namespace tunvex {

namespace {

// The header weights 56 and 36 equal what header_height returns for each style, so the two must
// change together.
constexpr std::string_view main_frame_before = "<<weight=2 leftedge><vertical <weight=2 topedge>\n\t\t\t\t<weight=56 header >\n\t\t\t\t";
constexpr std::string_view dialog_frame_before = "<<weight=2 leftedge><vertical <weight=2 topedge>\n\t\t\t<weight=36 header >\n\t\t\t";
constexpr std::string_view frame_after = "<weight=2 bottomedge>><weight=2 rightedge>>";
constexpr std::string_view main_header_text =
    "<title><weight = 30 margin = [16, 12, 18, 0] menubtn><weight = 30 margin = [20, 16, 22, 0] closebtn>";
constexpr std::string_view dialog_header_text =
    "<margin=[6] title><weight = 30 margin = [8, 12, 8, 0] menubtn><weight = 30 margin = [10, 16, 10, 0] closebtn>";

// Sets the Window palette role and turns on auto-fill, so even a plain QWidget or QLabel paints
// its background in the colour.
void fill(QWidget* w, QColor colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

}  // namespace

form_skin::form_skin(QWidget& owner, style s, std::string title)
    : title_(std::move(title)),
      owner_(&owner),
      style_(s),
      menu_shown_(s == style::main),
      edges_{new QLabel(&owner), new QLabel(&owner), new QLabel(&owner), new QLabel(&owner)},
      header_(new QWidget(&owner)),
      close_button_(new image_button(header_, to_qstring(image_path("btnclose.png")))),
      menu_button_(new image_button(header_, to_qstring(image_path("btnmenu.png")))),
      title_label_(new QLabel(header_)),
      menu_(new QMenu(&owner)),
      header_layout_(*header_),
      dragger_(new window_dragger(owner))
{
    for (QLabel* e : edges_)
        fill(e, edge_colour);
    dragger_->add_handle(title_label_);
    dragger_->add_handle(header_);
    close_button_->setObjectName("closebtn");
    menu_button_->setObjectName("menubtn");
    title_label_->setObjectName("title");
    header_->setObjectName("header");
}

std::string form_skin::title_markup(style s, std::string_view title)
{
    if (s == style::main)
        return "<size=8> </>\n  <image=\"" + image_path("logo.png") + "\"  size=(24,24)> <color=0xFFFFFF top size=14>" +
               std::string(title) + "</>";
    return "    <color=0xFFFFFF size=12>" + std::string(title) + "</>";
}

void form_skin::apply_layout(place& layout, std::string_view content)
{
    // The label does not fill its own background, so the header colour shows behind the title.
    title_label_->setAutoFillBackground(false);
    title_label_->setTextFormat(Qt::RichText);
    title_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    header_layout_.div(style_ == style::main ? main_header_text : dialog_header_text);
    title_label_->setText(to_qstring(formatted_to_rich_text(title_markup(style_, title_))));

    header_layout_.add("title", title_label_);
    header_layout_.add("closebtn", close_button_);
    // In the dialog style the menu button gets no field and is hidden instead.
    if (menu_shown_)
        header_layout_.add("menubtn", menu_button_);
    else
        menu_button_->hide();

    // For the dialog style and content "<x>" the text becomes the left edge, then a vertical
    // column of top edge, 36-pixel header, <x> and bottom edge, then the right edge.
    std::string text(style_ == style::main ? main_frame_before : dialog_frame_before);
    text += content;
    text += frame_after;
    layout.div(text);
    layout.add("header", header_);
    layout.add("leftedge", edges_[0]);
    layout.add("rightedge", edges_[1]);
    layout.add("topedge", edges_[2]);
    layout.add("bottomedge", edges_[3]);

    edges_[0]->setCursor(Qt::SizeHorCursor);
    edges_[1]->setCursor(Qt::SizeHorCursor);
    edges_[2]->setCursor(Qt::SizeVerCursor);
    edges_[3]->setCursor(Qt::SizeVerCursor);

    // Edge resizing is wired only for the main style; after each edge resize the header's own
    // layout is computed again.
    if (style_ == style::main) {
        resizer_ = new edge_resizer(*owner_, [this] { header_layout_.collocate(); });
        resizer_->add_edge(edges_[0], edge_side::left);
        resizer_->add_edge(edges_[1], edge_side::right);
        resizer_->add_edge(edges_[2], edge_side::top);
        resizer_->add_edge(edges_[3], edge_side::bottom);
    }

    fill(header_, header_colour);
    // The owner is the connection's context, so the connection ends when the owner is destroyed.
    QObject::connect(close_button_, &QAbstractButton::clicked, owner_, [owner = owner_] { owner->close(); });
}

}  // namespace tunvex
