/*
 * Builds the dialog that creates or manages the owned organization. The constructor makes the
 * widgets, binds each to a name in the layout text, and connects the signals. When managing, it
 * also fills the boxes from context_.data.ownergroup. It then makes itself the sink's reply
 * receiver, resets the last code, posts group_manage_open and asks for the member rows. Relay
 * answers arrive as notification_event in customEvent: member rows rebuild the list, a sent record
 * refills the boxes, group_saved adopts pending_ and closes the dialog, and group_save_refused
 * enables "确定" again. run_group_dialog runs it modally and then posts group_manage_end.
 */
#include "ui/organizations/group_dialog.hpp"

#include "model/device_id.hpp"
#include "protocol/word_reader.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/organizations/group_input.hpp"

#include <QHeaderView>
#include <QLabel>

namespace tunvex {
namespace {

// Layout text read by p.div: each name in it must match a name the constructor passes to p.add,
// and "infotab" and "membertab" are the two blocks that show_tab switches between.
constexpr std::string_view content =
    " <vertical margin=[0,0,0,0]\n      <weight=45 margin=[15] tab>\n      <vertical margin=[0,15,0,15] infotab\n"
    "        <weight=40 margin=[15] <groupidlablel margin=[3] weight=80><groupid><weight=5><weight=40 gen>>\n"
    "        <weight=40 margin=[15] <groupnamelablel margin=[2] weight=80><groupname>>\n"
    "        <weight=110 margin=[15] <groupdesclablel margin=[2] weight=80><groupdesc>>\n"
    "        <weight=40 margin=[15] <groupjointypelabel margin=[2] weight=80><joincheck2><joincheck1>>\n"
    "        <weight=30 margin=[5] <weight=80><grouppassword>>\n"
    "        <weight=40 margin=[15] <weight=80 margin=[2] groupadminpasswordlab><groupadminpassword>>\n"
    "        <weight=40 margin=[15] <weight=80 margin=[2] groupmaxmemberlab><weight=80 groupmaxmember>>\n"
    "        <>\n        >\n      <vertical margin=[0,15,15,15] membertab\n"
    "        <weight=40 margin=[15] <memlistlab margin=[2]><onlinecheck weight=120>>\n        <memlistbox>\n"
    "        >\n      <weight=35 margin=[0,15,10,15] <refresh weight=80><><ok weight=80><weight=10><cancel weight=80>>\n"
    "       >";

// Tab indices in the order the constructor adds the tabs: "信息" first, then "成员".
constexpr int info_tab = 0;
constexpr int member_tab = 1;

// Turns a member status from parse_member_rows into the "状态" column text; any status other than 0
// to 3 leaves the cell empty.
std::string status_text(int status)
{
    switch (status) {
    case 0: return "待审核";
    case 1: return "已加入";
    case 2: return "已拒绝";
    case 3: return "禁止";
    default: return "";
    }
}

}  // namespace

// The title depends on manage. wait_ gets a callback that enables "确定" again, and waiting() reads
// that same button's state.
group_dialog::group_dialog(QWidget* owner, client_context& context, bool manage)
    : plain_dialog(owner, size, manage ? "管理组织" : "创建组织"),
      context_(context),
      manage_(manage),
      tabs_(new QTabBar(this)),
      id_(new QLineEdit(this)),
      gen_(new QPushButton("生成", this)),
      name_(new QLineEdit(this)),
      desc_(new QPlainTextEdit(this)),
      review_(new QCheckBox("加入需要审核", this)),
      use_password_(new QCheckBox("启用加入密码", this)),
      password_(new QLineEdit(this)),
      admin_(new QLineEdit(this)),
      limit_(new QLineEdit("1000", this)),
      online_(new QCheckBox("显示在线成员", this)),
      members_(new QTreeWidget(this)),
      menu_(new QMenu(this)),
      refresh_(new QPushButton("刷新", this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("关闭", this)),
      wait_(*this, context, [this] { ok_->setEnabled(true); })
{
    tabs_->addTab("信息");
    tabs_->addTab("成员");
    password_->setEchoMode(QLineEdit::Password);
    admin_->setEchoMode(QLineEdit::Password);
    password_->setEnabled(false);
    // Three columns (ID, status, online), which rebuild_members fills in that order;
    // ExtendedSelection lets one menu action apply to several members.
    members_->setColumnCount(3);
    members_->setHeaderLabels({"ID", "状态", "在线"});
    members_->setRootIsDecorated(false);
    members_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    members_->setColumnWidth(0, 280);
    members_->setColumnWidth(1, 80);
    members_->setColumnWidth(2, 80);
    members_->setContextMenuPolicy(Qt::CustomContextMenu);
    using action = protocol::member_action;
    // Each menu item passes its member_action to act_on_selected, which acts on every selected
    // row; the lambda captures the action code by value.
    for (auto [text, code] : {std::pair{"允许", action::admit}, std::pair{"拒绝", action::refuse},
                              std::pair{"禁止", action::ban}, std::pair{"解禁", action::lift_ban}})
        connect(menu_->addAction(text), &QAction::triggered, this, [this, code] { act_on_selected(code); });

    auto& p = layout_object();
    p.add("tab", tabs_);
    p.add("groupidlablel", new QLabel("组织ID:", this));
    p.add("groupid", id_);
    p.add("gen", gen_);
    p.add("groupnamelablel", new QLabel("组织名称:", this));
    p.add("groupname", name_);
    p.add("groupdesclablel", new QLabel("组织描述:", this));
    p.add("groupdesc", desc_);
    p.add("groupjointypelabel", new QLabel("加入密码:", this));
    p.add("joincheck2", review_);
    p.add("joincheck1", use_password_);
    p.add("grouppassword", password_);
    p.add("groupadminpasswordlab", new QLabel("管理密码", this));
    p.add("groupadminpassword", admin_);
    p.add("groupmaxmemberlab", new QLabel("成员限制(人)", this));
    p.add("groupmaxmember", limit_);
    p.add("memlistlab", new QLabel("成员列表", this));
    p.add("onlinecheck", online_);
    p.add("memlistbox", members_);
    // "刷新" is placed in the layout only when managing; when creating it is hidden and not laid
    // out.
    if (manage_)
        p.add("refresh", refresh_);
    else
        refresh_->hide();
    p.add("ok", ok_);
    p.add("cancel", cancel_);
    // div runs after every add, so each name in the layout text already has its widget.
    p.div(content);

    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) { show_tab(index); });
    connect(gen_, &QPushButton::clicked, this, [this] { id_->setText(to_qstring(generate_device_id())); });
    connect(use_password_, &QCheckBox::toggled, password_, &QWidget::setEnabled);
    // The request position is in viewport coordinates, so it is mapped from the viewport to get
    // the global position of the popup.
    connect(members_, &QWidget::customContextMenuRequested, this,
            [this](QPoint at) { menu_->popup(members_->viewport()->mapToGlobal(at)); });
    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

    if (manage_) {
        // Managing starts from the stored owned organization; a later group_record_sent answer
        // overwrites these boxes.
        fill_from(context_.data.ownergroup);
        // Managing edits this organization: a new ID would create another one.
        id_->setReadOnly(true);
        gen_->setEnabled(false);
    }
    // Starts on the information tab, so the member block is hidden until "成员" is chosen.
    show_tab(info_tab);
    // Routes the relay's answers to this dialog's customEvent and resets the last code before the
    // command is posted; refresh and act_on_selected do the same before they post.
    context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);
    context_.engine.post_command(protocol::group_manage_open(context_.data.ownergroup.id));
    request_members();
}

group_dialog::~group_dialog() = default;

void group_dialog::show_tab(int index)
{
    // Exactly one of the two blocks is displayed for a valid index, and collocate is then called
    // so the layout applies the change.
    layout_object().field_display("infotab", index == info_tab);
    layout_object().field_display("membertab", index == member_tab);
    layout_object().collocate();
}

void group_dialog::fill_from(const Tunvex::GroupInfo& g)
{
    id_->setText(to_qstring(g.id));
    limit_->setText(QString::number(g.maxmember));
    desc_->setPlainText(to_qstring(g.desc));
    name_->setText(to_qstring(g.name));
    password_->setText(to_qstring(g.pswd));
    // A record from the relay or the archive has no admin password; "*" keeps the stored one.
    admin_->setText(to_qstring(g.adminpswd.empty() ? std::string("*") : g.adminpswd));
    use_password_->setChecked(g.usepswd);
    // toggled fires only when the check state changes, so the password box's enabled state is set
    // here directly to keep it in step with usepswd.
    password_->setEnabled(g.usepswd);
}

void group_dialog::confirm()
{
    Tunvex::GroupInfo g;
    g.id = to_utf8(id_->text());
    g.name = to_utf8(name_->text());
    g.desc = to_utf8(desc_->toPlainText());
    g.usepswd = use_password_->isChecked();
    // Without the flag the password is not used, but the record needs a word there.
    g.pswd = g.usepswd ? to_utf8(password_->text()) : "*";
    g.maxmember = protocol::leading_int(to_utf8(limit_->text()));
    g.adminpswd = to_utf8(admin_->text());
    // The first problem found is shown, and nothing is sent; "确定" stays enabled.
    if (auto problem = group_input_problem(g)) {
        show_message(this, *problem);
        return;
    }
    const std::string command = protocol::group_create(g);
    // pending_ is read back from the command text, so on group_saved the stored organization is
    // the record exactly as it was sent.
    protocol::read_group_record(command, pending_);
    // Disabling "确定" makes waiting() true and blocks a second send until an answer arrives or
    // wait_'s callback enables the button again.
    ok_->setEnabled(false);
    wait_.send(command);
}

void group_dialog::refresh()
{
    context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);
    // The members tab asks for rows again; the information tab asks for the record, whose
    // group_record_sent answer refills the boxes.
    if (tabs_->currentIndex() == member_tab)
        request_members();
    else
        context_.engine.post_command(protocol::group_fetch_request());
}

void group_dialog::request_members()
{
    // The engine's member list text is cleared before the request, so that text starts empty for
    // the new answer.
    context_.engine.clear_member_list_text();
    context_.engine.post_command(protocol::group_members_request());
}

void group_dialog::act_on_selected(protocol::member_action action)
{
    // Takes the ID in column 0 of each selected top-level row; with nothing selected, the command
    // is still posted with an empty list.
    std::vector<std::string> ids;
    for (int i = 0; i < members_->topLevelItemCount(); ++i)
        if (members_->topLevelItem(i)->isSelected())
            ids.push_back(to_utf8(members_->topLevelItem(i)->text(0)));
    context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);
    context_.engine.post_command(protocol::group_member_action(action, ids));
    // Asks for the rows again so the list shows the statuses after the action.
    request_members();
}

void group_dialog::rebuild_members()
{
    auto rows = protocol::parse_member_rows(context_.engine.member_list_text());
    // When the text does not parse, the current list is left as it is rather than cleared.
    if (!rows)
        return;
    members_->clear();
    for (const auto& r : *rows)
        members_->addTopLevelItem(new QTreeWidgetItem(
            QStringList{to_qstring(r.device_id), to_qstring(status_text(r.status)), r.online == 1 ? "在线" : "离线"}));
}

void group_dialog::customEvent(QEvent* event)
{
    // Events that are not notifications go to the base class unchanged.
    if (event->type() != notification_event::event_type())
        return plain_dialog::customEvent(event);
    switch (static_cast<notification_event*>(event)->code()) {
    case protocol::Notification::group_members_sent: rebuild_members(); break;
    case protocol::Notification::group_record_sent:
        // The engine holds the record the relay sent; it becomes the context's owned organization
        // and refills the boxes.
        context_.data.ownergroup = context_.engine.owned_group();
        fill_from(context_.data.ownergroup);
        break;
    case protocol::Notification::group_saved:
        wait_.answered();
        // The saved record becomes the owned organization in both the context and the engine
        // before the dialog closes.
        context_.data.ownergroup = pending_;
        context_.engine.set_owned_group(pending_);
        accept();
        break;
    case protocol::Notification::group_save_refused:
        wait_.answered();
        // On refusal the dialog stays open with its inputs and no message, so the user can edit
        // the record and press "确定" again.
        ok_->setEnabled(true);
        break;
    default: break;
    }
}

void run_group_dialog(QWidget* owner, client_context& context, bool manage)
{
    {
        group_dialog dialog(owner, context, manage);
        dialog.exec();
    }
    context.engine.post_command(protocol::group_manage_end(context.data.ownergroup.id));
}

}  // namespace tunvex
