/*
 * The page holds the server, shared port and mapping sections of the forwarding settings in one
 * layout and shows one at a time. It loads its boxes from context_.data.fwdata.
 * pending_change_level compares the boxes with that record to choose how much must be redone: an
 * engine restart, a new share table, a local-only change or nothing. apply_settings writes the
 * record and acts on that level. Shared ports are edited straight in the record's portlist through
 * port_share_dialog, and ports_changed_ marks such edits. Leaving an organization posts a command,
 * takes the sink's reply slot and waits in customEvent for group_left, with reply_timer_ to stop
 * waiting and the destructor handing a pending exit to late_group_exit.
 */
#include "ui/forwarding/tab_page_server_option.hpp"

#include "engine/engine_config.hpp"
#include "model/device_id.hpp"
#include "protocol/group_commands.hpp"
#include "ui/forwarding/group_exit.hpp"
#include "ui/forwarding/port_share_dialog.hpp"
#include "ui/forwarding/typed_values.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"

#include <QLabel>
#include <QMessageBox>

#include <cmath>

namespace tunvex {
namespace {

// The names here are those passed to add; servertab, porttab and maptab are the three sections
// that show_section switches between.
constexpr std::string_view content =
    "<weight=15><vertical\n\t<weight=15>\n\t\t<vertical servertab\n\t\t\t<weight=25 <weight=90 margin=[3] "
    "serveraddrlabel>  <serveraddrinput><weight=10><serverportlabel margin=[3] weight=40><serverportinput "
    "weight=80>>\n\t\t\t<weight=12>\n\t\t\t<weight=25 <weight=90 margin=[3] devicelabel><weight=180 deviceinput>"
    "<weight=10><btngen weight=40>> \n\t\t\t<weight=12>\n\t\t\t<weight=25 <weight=90 margin=[3] devicenamelabel> "
    "<weight=180 devicenameinput>>\n\t\t\t<weight=12>\n\t\t\t<weight=20 <weight=90 margin=[3] grouplabel>"
    "<weight=180 groupinput><weight=10><btnjoin weight=40><btnexit weight=40>>\n\t\t\t\n\t\t\t<weight=37 "
    "margin=[12]\n\t\t\t<weight=90 margin=[3] pinginterlab><weight=80 pinginterinput><margin=[3,0,0,3] "
    "pinginterhint>\n\t\t\t\t>\n\t\t\t<weight=6>\n\t\t>\n\t\t<vertical porttab\n\t\t\t<weight=20 <checks>>\n"
    "\t\t\t<weight=6>\n\t\t\t<weight=20 <portlabel><><weight=24 btnadd><weight=8><weight=24 btndec>>\n"
    "\t\t\t<weight=6>\n\t\t\t<listbox>\n\t\t>\n\t\t<vertical maptab\n\t\t\t<weight=25 <weight=90 margin=[3] "
    "maplabel><weight=90 mapstart><weight=20 maplabel2><weight=90 mapend>>\n\t\t\t<weight=12>\n\t\t\t<weight=25 "
    "<weight=90 margin=[3] accesstypelabel><weight=120 accesstypecom><margin=[3] accesstypehint>>\n\t\t\t"
    "<weight=35 margin=[10]\n\t\t\t<weight=90 margin=[3] uploadlab><weight=80 uploadinput><margin=[3,0,0,3] "
    "uploadhint>\n\t\t\t\t>\n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=90 margin=[3] downloadlab><weight=80 "
    "downloadinput><margin=[3,0,0,3] downloadhint>\n\t\t\t\t>\n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=190 "
    "margin=[3] enablewndman>\n\t\t\t\t>\n\t\t>\n\t<weight=15>\n\t\t\t>\n\t\t   <weight=15>";

// Indexed by section number, 0..2, in show_section.
constexpr const char* sections[] = {"servertab", "porttab", "maptab"};

// Types other than the three known ones show as "unknown" instead of leaving the column empty.
QString access_type_text(int type)
{
    switch (type) {
    case tunvexservice::access_public:
        return "公开";
    case tunvexservice::access_password:
        return "密码访问";
    case tunvexservice::access_device_list:
        return "限定ID";
    default:
        return "unknown";
    }
}

QString decimal(int value) { return QString::number(value); }

std::string text_of(const QLineEdit& box) { return to_utf8(box.text()); }

// The box the page shows for errors of its own: titled "错误！！".
void show_error(QWidget* owner, const char* text)
{
    QMessageBox box(QMessageBox::Question, "错误！！", QString::fromUtf8(text), QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace

tab_page_server_option::tab_page_server_option(client_context& context, std::function<void(QWidget*)> run_join,
                                               QWidget* parent)
    : QWidget(parent),
      context_(context),
      run_join_(std::move(run_join)),
      layout_(*this),
      server_address_(new QLineEdit(this)),
      server_port_(new QLineEdit(this)),
      device_id_(new QLineEdit(this)),
      device_name_(new QLineEdit(this)),
      group_(new QLineEdit(this)),
      ping_(new QLineEdit(this)),
      forward_(new QCheckBox("启用端口转发服务", this)),
      ports_(new QTreeWidget(this)),
      map_start_(new QLineEdit("50000", this)),
      map_end_(new QLineEdit("51000", this)),
      access_mode_(new QComboBox(this)),
      upload_(new QLineEdit(this)),
      download_(new QLineEdit(this)),
      window_manager_(new QCheckBox("启用窗口管理器", this)),
      generate_(new QPushButton("生成", this)),
      join_(new QPushButton("加入", this)),
      exit_(new QPushButton("退出", this)),
      add_port_(new QPushButton("+", this)),
      remove_port_(new QPushButton("-", this))
{
    setObjectName("tab_page_server_option");
    group_->setReadOnly(true);
    access_mode_->addItems({"自动允许", "手动允许", "禁止"});
    ports_->setHeaderLabels({"端口号", "主机", "状态", "访问方式"});
    for (int column = 0; const int width : {60, 120, 60, 150})
        ports_->setColumnWidth(column++, width);
    ports_->setRootIsDecorated(false);
    ports_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto& p = layout_;
    p.add("serveraddrlabel", new QLabel("服务器地址:", this));
    p.add("serveraddrinput", server_address_);
    p.add("serverportlabel", new QLabel("端口:", this));
    p.add("serverportinput", server_port_);
    p.add("devicelabel", new QLabel("设备ID:", this));
    p.add("deviceinput", device_id_);
    p.add("btngen", generate_);
    p.add("devicenamelabel", new QLabel("设备名称:", this));
    p.add("devicenameinput", device_name_);
    p.add("grouplabel", new QLabel("组织ID:", this));
    p.add("groupinput", group_);
    p.add("btnjoin", join_);
    p.add("btnexit", exit_);
    p.add("pinginterlab", new QLabel("ping间隔:", this));
    p.add("pinginterinput", ping_);
    p.add("pinginterhint", new QLabel("秒 (keep live包发送间隔)", this));
    p.add("checks", forward_);
    p.add("portlabel", new QLabel("共享端口:", this));
    p.add("btnadd", add_port_);
    p.add("btndec", remove_port_);
    p.add("listbox", ports_);
    p.add("maplabel", new QLabel("映射范围:", this));
    p.add("mapstart", map_start_);
    p.add("maplabel2", new QLabel("-", this));
    p.add("mapend", map_end_);
    p.add("accesstypelabel", new QLabel("访问方式:", this));
    p.add("accesstypecom", access_mode_);
    p.add("accesstypehint", new QLabel(" (其他设备访问本设备服务方式)", this));
    p.add("uploadlab", new QLabel("上传限制:", this));
    p.add("uploadinput", upload_);
    p.add("uploadhint", new QLabel("mbps (设备最大上传速率,0为无限制)", this));
    p.add("downloadlab", new QLabel("下载限制:", this));
    p.add("downloadinput", download_);
    p.add("downloadhint", new QLabel("mbps (设备最大下载速率,0为无限制)", this));
    p.add("enablewndman", window_manager_);
    p.div(content);
    // Placed but never shown: the setting is kept as it was loaded.
    p.field_display("enablewndman", false);

    // Order matters: load fills the boxes, the list follows the record, and the share-change flag
    // is cleared so that loading counts as no change.
    load();
    refill_port_list();
    ports_changed_ = false;
    show_section(0);

    // Single shot: leave starts one deadline for each exit request.
    reply_timer_.setSingleShot(true);
    connect(&reply_timer_, &QTimer::timeout, this, [this] {
        if (!exit_pending_ || exit_->isEnabled())
            return;
        // A late answer still reaches this page and completes the exit.
        exit_->setEnabled(true);
        show_message(this, "服务器没有响应，请稍后再试！！！");
    });
    connect(generate_, &QPushButton::clicked, this,
            [this] { device_id_->setText(to_qstring(generate_device_id())); });
    connect(add_port_, &QPushButton::clicked, this, [this] { add_port(); });
    connect(remove_port_, &QPushButton::clicked, this, [this] { remove_port(); });
    connect(ports_, &QTreeWidget::itemDoubleClicked, this, [this] { edit_port(); });
    connect(join_, &QPushButton::clicked, this, [this] { join(); });
    connect(exit_, &QPushButton::clicked, this, [this] { leave(); });
}

// Acts only when this page holds the sink's reply slot, so a receiver set by other code is left
// alone.
tab_page_server_option::~tab_page_server_option()
{
    if (context_.sink.reply_receiver() != this)
        return;
    // The exit was sent and its answer has not come: it must still clear
    // the organization from the record when it comes.
    if (exit_pending_)
        new late_group_exit(context_, std::chrono::minutes(5));
    else
        context_.sink.set_reply_receiver(nullptr);
}

// A stored server port of 0 shows as 8109, and mapping ports of 0 keep the defaults of 50000 and
// 51000.
void tab_page_server_option::load()
{
    const auto& r = context_.data.fwdata;
    server_address_->setText(to_qstring(r.hostip));
    server_port_->setText(decimal(r.hostport == 0 ? 8109 : r.hostport));
    device_id_->setText(to_qstring(r.deviceid));
    device_name_->setText(to_qstring(r.devicename));
    ping_->setText(decimal(r.pinginter));
    forward_->setChecked(r.enableforward);
    if (r.mapstartport != 0)
        map_start_->setText(decimal(r.mapstartport));
    if (r.mapendport != 0)
        map_end_->setText(decimal(r.mapendport));
    // An access type outside 0..2 leaves the combo with no item (index -1), which
    // access_mode_changed treats as unchanged.
    access_mode_->setCurrentIndex(r.accesstype >= 0 && r.accesstype <= 2 ? r.accesstype : -1);
    upload_->setText(to_qstring(rate_text(r.uploadrate)));
    download_->setText(to_qstring(rate_text(r.downloadrate)));
    window_manager_->setChecked(r.enablewndman);
    show_group();
}

// The text comes from joingroup but shows only while fwdata.groupid is set; for example, id "g7"
// and name "lab" show "g7<lab>".
void tab_page_server_option::show_group()
{
    const auto& data = context_.data;
    group_->setText(data.fwdata.groupid.empty()
                        ? QString()
                        : to_qstring(data.joingroup.id + "<" + data.joingroup.name + ">"));
}

// section_ is kept so join can redraw the same section. Join and exit appear only on section 0,
// and which of the two depends on whether groupid is set.
void tab_page_server_option::show_section(int section)
{
    section_ = section;
    for (int i = 0; i < 3; ++i)
        layout_.field_display(sections[i], i == section);
    layout_.collocate();
    const bool joined = !context_.data.fwdata.groupid.empty();
    join_->setVisible(section == 0 && !joined);
    exit_->setVisible(section == 0 && joined);
}

// The groups are checked from the strongest level down, and the first group that differs decides.
// Map ports are compared as text: a stored 0 against the default box text "50000" counts as a
// change and asks for a restart.
int tab_page_server_option::pending_change_level() const
{
    const auto& r = context_.data.fwdata;
    const auto rate_differs = [](const QLineEdit& box, int stored) {
        // Rates are compared in tenths, the unit that apply_settings stores, and a tolerance
        // absorbs the floating-point rounding.
        return std::fabs(rate_tenths_or_zero(text_of(box)) - stored) >= 0.0001;
    };
    if (text_of(*device_id_) != r.deviceid || text_of(*device_name_) != r.devicename ||
        text_of(*map_start_) != std::to_string(r.mapstartport) || text_of(*map_end_) != std::to_string(r.mapendport) ||
        text_of(*server_address_) != r.hostip || access_mode_changed() ||
        number_or_zero(text_of(*server_port_)) != r.hostport || number_or_zero(text_of(*ping_)) != r.pinginter ||
        rate_differs(*upload_, r.uploadrate) || rate_differs(*download_, r.downloadrate))
        return restart;
    if (forward_->isChecked() != r.enableforward || ports_changed_)
        return shares;
    return window_manager_->isChecked() != r.enablewndman ? local_only : unchanged;
}

bool tab_page_server_option::access_mode_changed() const
{
    // A stored mode the combo does not list shows no item and stays as it is.
    const int chosen = access_mode_->currentIndex();
    return chosen >= 0 && chosen != context_.data.fwdata.accesstype;
}

// Returns the first failing check in box order. The mapping end must be at least ten above the
// start: 50000–50009 is refused and 50000–50010 passes.
std::optional<std::string> tab_page_server_option::input_problem() const
{
    if (!port_number(text_of(*server_port_)))
        return "服务器端口须为1到65535！！！";
    if (!is_device_id(text_of(*device_id_)))
        return "设备ID须为1到64个小写字母或数字！！！";
    if (!is_field_text(text_of(*device_name_), false))
        return "设备名称不能含空格、逗号、&或控制字符！！！";
    const auto ping = whole_number(text_of(*ping_));
    if (!ping || *ping < 1 || *ping > 86400)
        return "ping间隔须为1到86400秒！！！";
    const auto start = port_number(text_of(*map_start_));
    const auto end = port_number(text_of(*map_end_));
    if (!start || !end)
        return "映射范围须为1到65535！！！";
    if (*end < *start + 10)
        return "结束端口号太小！！！";
    if (!rate_tenths(text_of(*upload_)))
        return "上传限制须为0或正数！！！";
    if (!rate_tenths(text_of(*download_)))
        return "下载限制须为0或正数！！！";
    return std::nullopt;
}

// Callers run input_problem first, because text that does not parse is written as 0 here. The
// level is taken before anything is written; once the record matches the boxes, it would read
// unchanged.
int tab_page_server_option::apply_settings()
{
    const int level = pending_change_level();
    if (level == unchanged)
        return level;
    auto& r = context_.data.fwdata;
    r.hostip = text_of(*server_address_);
    r.hostport = number_or_zero(text_of(*server_port_));
    r.deviceid = text_of(*device_id_);
    r.devicename = text_of(*device_name_);
    r.pinginter = number_or_zero(text_of(*ping_));
    r.enableforward = forward_->isChecked();
    r.mapstartport = number_or_zero(text_of(*map_start_));
    r.mapendport = number_or_zero(text_of(*map_end_));
    // When the combo shows no item, the stored mode is kept.
    if (access_mode_changed())
        r.accesstype = access_mode_->currentIndex();
    r.uploadrate = rate_tenths(text_of(*upload_)).value_or(0);
    r.downloadrate = rate_tenths(text_of(*download_)).value_or(0);
    r.enablewndman = window_manager_->isChecked();
    // The share edits are already in portlist, so applying clears the flag.
    ports_changed_ = false;

    // A restart passes the whole record, including the share list, so only the shares level needs
    // its own table replacement; local_only just stores.
    if (level == shares)
        context_.engine.replace_share_table(share_table_of(r));
    else if (level == restart)
        context_.engine.restart_engine(r);
    return level;
}

// Rows follow portlist order, so a row index is a list index, which edit_port and remove_port rely
// on.
void tab_page_server_option::refill_port_list()
{
    ports_->clear();
    for (const auto& share : context_.data.fwdata.portlist) {
        new QTreeWidgetItem(ports_, QStringList{decimal(share.port),
                                                share.nettype != 0 ? to_qstring(share.hostname) : QString("本机"),
                                                share.disabled ? "禁用" : "启用", access_type_text(share.access_type)});
    }
}

// The dialog writes portlist directly. The engine learns of the change only when apply_settings
// runs with the shares level.
void tab_page_server_option::add_port()
{
    if (!edit_port_share(this, context_.data.fwdata.portlist, std::nullopt))
        return;
    refill_port_list();
    ports_changed_ = true;
}

// Runs on a double click and acts only when exactly one row is selected.
void tab_page_server_option::edit_port()
{
    const auto selected = ports_->selectedItems();
    if (selected.size() != 1)
        return;
    const int row = ports_->indexOfTopLevelItem(selected.front());
    if (row < 0 || !edit_port_share(this, context_.data.fwdata.portlist, static_cast<std::size_t>(row)))
        return;
    refill_port_list();
    ports_changed_ = true;
}

void tab_page_server_option::remove_port()
{
    const auto selected = ports_->selectedItems();
    if (selected.size() != 1)
        return;
    const int row = ports_->indexOfTopLevelItem(selected.front());
    auto& list = context_.data.fwdata.portlist;
    // The bounds check keeps erase inside the list even if the rows and the list ever differ.
    if (row < 0 || static_cast<std::size_t>(row) >= list.size() ||
        !ask_yes_no(this, confirm_title, "确认要移除该端口吗？"))
        return;
    list.erase(list.begin() + row);
    refill_port_list();
    ports_changed_ = true;
}

// After the hook returns, an unchanged joingroup.id means nothing was joined, so neither the
// record nor the engine is touched.
void tab_page_server_option::join()
{
    // The settings are stored before joining, so they pass the same checks
    // as "确定".
    if (const auto problem = input_problem()) {
        show_message(this, *problem);
        return;
    }
    apply_settings();
    if (run_join_)
        run_join_(this);
    auto& data = context_.data;
    if (data.fwdata.groupid == data.joingroup.id)
        return;
    data.fwdata.groupid = data.joingroup.id;
    show_group();
    show_section(section_);
    // The engine restarts with the new group id in the record.
    context_.engine.restart_engine(data.fwdata);
}

// Any pending change, even a local-only one, blocks leaving until it is applied or dropped.
void tab_page_server_option::leave()
{
    if (pending_change_level() != unchanged) {
        show_error(this, "请先退出设置!!!");
        return;
    }
    if (!ask_yes_no(this, confirm_title, "确认要退出该组织吗？"))
        return;
    // The reply slot is taken and the waiting state is set before the command is posted, so an
    // early answer already finds this page waiting.
    context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);
    exit_->setEnabled(false);
    exit_pending_ = true;
    context_.engine.post_command(protocol::group_leave(context_.data.fwdata.groupid));
    // If no answer comes before context_.reply_deadline, the timer re-enables the button and tells
    // the user.
    reply_timer_.start(context_.reply_deadline);
}

// Other event types go to QWidget, and notifications other than group_left are ignored.
void tab_page_server_option::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return QWidget::customEvent(event);
    if (static_cast<notification_event*>(event)->code() != protocol::Notification::group_left)
        return;
    // Also after the wait gave up: the relay did remove the device.
    if (!exit_pending_)
        return;
    // Stopping the timer keeps the "no response" message from appearing after a successful exit,
    // and clearing the flag makes a repeated group_left do nothing.
    exit_pending_ = false;
    reply_timer_.stop();
    exit_->setEnabled(true);
    // complete_group_exit clears the organization from the record. The group box is cleared and
    // section 0 redrawn, so the join button returns in place of exit.
    complete_group_exit(context_);
    group_->clear();
    show_section(0);
}

}  // namespace tunvex
