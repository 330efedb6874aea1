/*
 * Builds the About box as label pairs placed by named fields of a layout string, with a close
 * button. The web site row is a link whose clicks are routed through open_site to the platform
 * rather than opened by Qt; value() finds the right-hand labels by the object names given when the
 * rows are built.
 */
#include "ui/updates/about_window.hpp"

#include "ui/frame/qt_text.hpp"
#include "ui/updates/centred_rect.hpp"

#include <QPushButton>

namespace tunvex {

namespace {

// Five rows of a name cell (aline1, cline1, dline1, fline1, eline1) and a value cell beside it,
// then the close button in bline2.
constexpr const char* about_layout =
    "<vertical margin=[15,15,15,45]\n\n\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[0] aline1><aline2>\n\t\t\t\t>\n"
    "\t\t\t<weight=8>\n\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[0] cline1><cline2>\n\t\t\t\t>\n"
    "\t\t\t<weight=8>\n\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[0] dline1><dline2>\n\t\t\t\t>\n"
    "\t\t\t<weight=8>\n\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[0] fline1><fline2>\n\t\t\t\t>\n"
    "\t\t\t<weight=8>\n\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[0] eline1><eline2>\n\t\t\t\t>\n"
    "\t\t\t<weight=8>\n\t\t\t<weight=25\n\t\t\t<><weight=60 bline1><weight=5><weight=60 bline2>\n\t\t\t>\n\t\t\t>";

}  // namespace

about_window::about_window(QWidget* owner, Platform& platform, product_info info)
    : blueform(owner, centred_rect(owner, QSize(360, 260)), "关于我们"), platform_(platform), info_(std::move(info))
{
    // Each value label is named after its field so value() can find it, and shows plain text so
    // deployment values are not read as markup.
    const auto row = [this](const char* left_field, const char* left, const char* right_field, const std::string& right) {
        auto* name = new QLabel(QString::fromUtf8(left), this);
        auto* text = new QLabel(to_qstring(right), this);
        text->setObjectName(right_field);
        text->setTextFormat(Qt::PlainText);
        layout_object().add(left_field, name);
        layout_object().add(right_field, text);
        return text;
    };
    row("aline1", "版权所有:", "aline2", info_.rights);
    // The site row starts empty; its link is set just below.
    QLabel* site = row("cline1", "联系我们:", "cline2", {});
    row("dline1", "QQ群:", "dline2", info_.support_group);
    row("fline1", "当前版本:", "fline2", info_.version);
    row("eline1", "更新时间:", "eline2", info_.updated);

    site->setTextFormat(Qt::RichText);
    // The href is only a token; the shown address is HTML-escaped, and the real one is passed by
    // open_site.
    site->setText("<a href=\"site\" style=\"color:#0000ff;\">" + to_qstring(info_.site).toHtmlEscaped() + "</a>");
    site->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With Qt's own opening turned off, a click reaches linkActivated and so open_site.
    site->setOpenExternalLinks(false);
    connect(site, &QLabel::linkActivated, this, [this] { open_site(); });

    auto* close = new QPushButton(QString::fromUtf8("关闭"), this);
    layout_object().add("bline2", close);
    // The layout is applied after every field has its widget.
    layout(about_layout);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

QLabel& about_window::value(const char* field)
{
    // Looks the label up by the object name row() gave it.
    return *findChild<QLabel*>(field);
}

void about_window::open_site()
{
    platform_.shell_open(info_.site, ShowState::shown);
}

void show_about(QWidget* owner, Platform& platform, product_info info)
{
    // The box lives on the stack and is destroyed when exec returns.
    about_window window(owner, platform, std::move(info));
    window.exec();
}

}  // namespace tunvex
