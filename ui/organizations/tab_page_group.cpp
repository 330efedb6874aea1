/*
 * Builds the organization page from one place layout that holds two views, "joined" and "notjoin",
 * and picks between them by whether the stored owned organization has an ID. The create, manage
 * and manage-existing buttons run their dialogs and then refresh the page from
 * context_.data.ownergroup, so whatever a dialog stored shows at once. Leaving clears only the
 * stored ID and passes the group to the engine.
 */
#include "ui/organizations/tab_page_group.hpp"

#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/organizations/group_dialog.hpp"
#include "ui/organizations/manage_existing_dialog.hpp"

#include <QLabel>

namespace tunvex {
namespace {

// Layout text for place: "joined" stacks the ID, name and description rows and the manage/leave
// row; "notjoin" centres the label and the create and manage-existing buttons between stretch
// cells. Every field name here must match a name given to layout_.add.
constexpr std::string_view content =
    " <vertical margin=[15,15,0,15]\n\t\t\t\t<vertical joined\n"
    "\t\t\t\t\t<weight=25 <groupidlablel margin=[3] weight=80><groupid>>\n"
    "\t\t\t\t\t<weight=40 margin=[15] <groupnamelablel margin=[3] weight=80><groupname>>\n"
    "\t\t\t\t\t<weight=100 margin=[15] <groupdesclablel margin=[3] weight=80><groupdesc>>\n"
    "\t\t\t\t\t<weight=40 margin=[15] <manage  weight=70><weight=15><exitman  weight=70>>\n\t\t\t\t>\n"
    "\t\t\t\t<vertical notjoin\n\t\t\t\t\t<>\n\t\t\t\t\t<weight=25 <><groupnotjoinlablel><>>\n"
    "\t\t\t\t\t<weight=40 margin=[15] <><ok weight=100><weight=10><oldman weight=100><>>\n"
    "\t\t\t\t\t<weight=60>\n\t\t\t\t\t<>\n\t\t\t\t>\n\t\t\t\t >";

}  // namespace

tab_page_group::tab_page_group(client_context& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      layout_(*this),
      id_(new QLineEdit(this)),
      name_(new QLineEdit(this)),
      desc_(new QPlainTextEdit(this)),
      manage_(new QPushButton("管理组织", this)),
      leave_(new QPushButton("退出组织", this)),
      create_(new QPushButton("创建新组织", this)),
      existing_(new QPushButton("管理已有组织", this))
{
    // The boxes only show the stored organization.
    id_->setReadOnly(true);
    name_->setReadOnly(true);
    desc_->setReadOnly(true);
    auto* none = new QLabel("当前未拥有任何组织", this);
    none->setAlignment(Qt::AlignCenter);
    layout_.add("groupidlablel", new QLabel("组织ID:", this));
    layout_.add("groupid", id_);
    layout_.add("groupnamelablel", new QLabel("组织名称:", this));
    layout_.add("groupname", name_);
    layout_.add("groupdesclablel", new QLabel("组织描述:", this));
    layout_.add("groupdesc", desc_);
    layout_.add("manage", manage_);
    layout_.add("exitman", leave_);
    layout_.add("groupnotjoinlablel", none);
    layout_.add("ok", create_);
    layout_.add("oldman", existing_);
    layout_.div(content);

    // Wraps a button action so that the page refreshes after the action returns, because the
    // dialogs change ownergroup.
    auto after = [this](auto run) {
        return [this, run] {
            run();
            refresh_group_page();
        };
    };
    connect(create_, &QPushButton::clicked, this, after([this] { run_group_dialog(this, context_, false); }));
    connect(manage_, &QPushButton::clicked, this, after([this] { run_group_dialog(this, context_, true); }));
    connect(existing_, &QPushButton::clicked, this, after([this] { run_manage_existing(this, context_); }));
    connect(leave_, &QPushButton::clicked, this, [this] { leave_management(); });
    refresh_group_page();
}

void tab_page_group::refresh_group_page()
{
    const Tunvex::GroupInfo& g = context_.data.ownergroup;
    const QString id = to_qstring(g.id);
    // The ID is set only when it changed, so a refresh does not reset the box's cursor and
    // selection.
    if (id_->text() != id)
        id_->setText(id);
    name_->setText(to_qstring(g.name));
    desc_->setPlainText(to_qstring(g.desc));
    // Exactly one view shows: an empty ID selects "notjoin" and any other ID selects "joined";
    // collocate then lays the page out again.
    layout_.field_display("notjoin", g.id.empty());
    layout_.field_display("joined", !g.id.empty());
    layout_.collocate();
}

void tab_page_group::leave_management()
{
    if (!ask_yes_no(this, "退出操作", "确定要退出组织管理?"))
        return;
    // Only this device forgets the organization; the relay is not told.
    context_.data.ownergroup.id.clear();
    // The engine gets the group with its ID already cleared, which is the same state the page
    // shows after the refresh.
    context_.engine.set_owned_group(context_.data.ownergroup);
    refresh_group_page();
}

}  // namespace tunvex
