/*
 * The dialog builds its fields and, when editing, fills them from the chosen entry of the caller's
 * list. It then shows only the rows that the chosen access type and port type need. On "确定" it
 * reads every field into a fresh PortShareInfo and checks it with share_problem and duplicate_of.
 * Only then does it write the entry into the list, replacing the entry at index_ or appending, and
 * set stored_, which edit_port_share returns after the modal run. A rejected or cancelled entry
 * leaves the caller's list as it was.
 */
#include "ui/forwarding/port_share_dialog.hpp"

#include "ui/forwarding/device_ids_dialog.hpp"
#include "ui/forwarding/port_share_rules.hpp"
#include "ui/forwarding/typed_values.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"

#include <QLabel>

namespace tunvex {
namespace {

// The names in this layout text are the ones the constructor passes to add; the named rows dline,
// eline, fline, padline and netline are the ones show_port_lines switches.
constexpr std::string_view content =
    " <vertical margin=[15,15,15,15] <weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] aline1><porttext>\n"
    "\t\t\t\t\t>\n\t\t\t\t<weight=10>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] bline1><statuscheck>"
    "<weight=60 margin=[3] netlab><netcombo>\n\t\t\t\t\t>\n\t\t\t\t \n\t\t\t\t<weight=35 margin=[10] netline\n"
    "\t\t\t\t\t<weight=60 margin=[3] nethostlab><nethostinput><weight=5><weight=60 margin=[3] netiplab><netipinput>\n"
    "\t\t\t\t\t>\n\t\t\t\t<weight=10>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] cline1><accesstypecom>\n"
    "\t\t\t\t\t>\n\t\t\t\t<weight=10>\n\t\t\t\t<dline weight=25\n\t\t\t\t\t<weight=60 margin=[3] dline1>"
    "<accesspswdtext>\n\t\t\t\t>\n\t\t\t\t<eline weight=25\n\t\t\t\t\t<weight=60 margin=[3] eline1><>"
    "<weight=24 eline2><weight=8><weight=24 eline3>\n\t\t\t\t>\n\t\t\t\t<fline \n\t\t\t\t\t<weight=60 margin=[3] "
    "fline1><margin=[15] fline2>\n\t\t\t\t>\n\t\t\t\t<padline>\n\t\t\t\t<weight=10>\n\t\t\t\t<gline weight=25\n"
    "\t\t\t\t\t<><weight=50 gline1><weight=10><weight=50 gline2>\n\t\t\t\t> \n\t\t\t>\n\t\t\t\t    ";

// Used both for IDs loaded from the entry and for IDs typed into the add dialog, so every row of
// the device list is made the same way.
QString id_text(const std::string& id) { return to_qstring(id); }

}  // namespace

// An index at or past the end of list counts as no index, so the dialog adds a new entry instead
// of reading out of range; for example, index 5 on a 3-entry list opens an empty form.
port_share_dialog::port_share_dialog(QWidget* owner, std::vector<tunvexservice::PortShareInfo>& list,
                                     std::optional<std::size_t> index)
    : blueform(owner, size, "端口设置"),
      list_(list),
      index_(index && *index < list.size() ? index : std::nullopt),
      port_(new QLineEdit(this)),
      disabled_(new QCheckBox("禁用:", this)),
      net_(new QComboBox(this)),
      host_name_(new QLineEdit(this)),
      host_ip_(new QLineEdit(this)),
      access_(new QComboBox(this)),
      password_(new QLineEdit(this)),
      devices_(new QTreeWidget(this)),
      add_device_(new QPushButton("+", this)),
      remove_device_(new QPushButton("-", this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this))
{
    net_->addItems({"本机端口", "网络端口"});
    // The items sit in the order of access types 1, 2 and 3: the code maps a combo index to a type
    // by adding one and maps a type back by subtracting one.
    access_->addItems({"公开", "密码访问", "限定ID"});
    password_->setEchoMode(QLineEdit::Password);
    devices_->setHeaderLabels({"设备ID"});
    devices_->setColumnWidth(0, 240);
    devices_->setRootIsDecorated(false);
    devices_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto& p = layout_object();
    p.add("aline1", new QLabel("端口:", this));
    p.add("porttext", port_);
    p.add("bline1", new QLabel("状态:", this));
    p.add("statuscheck", disabled_);
    p.add("netlab", new QLabel("类型:", this));
    p.add("netcombo", net_);
    p.add("nethostlab", new QLabel("主机名称:", this));
    p.add("nethostinput", host_name_);
    p.add("netiplab", new QLabel("主机IP:", this));
    p.add("netipinput", host_ip_);
    p.add("cline1", new QLabel("访问类型:", this));
    p.add("accesstypecom", access_);
    p.add("dline1", new QLabel("访问密码:", this));
    p.add("accesspswdtext", password_);
    p.add("eline1", new QLabel("限定设备:", this));
    p.add("eline2", add_device_);
    p.add("eline3", remove_device_);
    p.add("fline2", devices_);
    p.add("gline1", ok_);
    p.add("gline2", cancel_);
    layout(content);

    // Defaults for a new entry: public access and a port of this machine (net type 0), so the host
    // row starts hidden.
    int access_type = tunvexservice::access_public;
    int net_type = 0;
    if (index_) {
        const auto& share = list_[*index_];
        access_type = share.access_type;
        // Any non-zero stored nettype counts as a network port, so the two-item combo gets index
        // 1.
        net_type = share.nettype != 0 ? 1 : 0;
        net_->setCurrentIndex(net_type);
        host_name_->setText(to_qstring(share.hostname));
        host_ip_->setText(to_qstring(share.hostip));
        disabled_->setChecked(share.disabled);
        port_->setText(QString::number(share.port));
        // A stored type outside 1..3 shows as the first item, so saving without touching the combo
        // writes type 1; for example, a stored type 7 shows "公开" and is saved as 1.
        access_->setCurrentIndex(access_type >= 1 && access_type <= 3 ? access_type - 1 : 0);
        password_->setText(to_qstring(share.access_password));
        // The stored comma-separated IDs become one row each; access_ids drops empty pieces.
        for (const auto& id : access_ids(share.access_id))
            new QTreeWidgetItem(devices_, QStringList{id_text(id)});
    }
    // Runs before the signals are connected, so the rows match the loaded entry even though the
    // setCurrentIndex calls above fired no handler.
    show_port_lines(access_type, net_type);

    // The handlers use the same scales as the call above: the combo index plus one as the access
    // type, and the net index as it is.
    connect(access_, &QComboBox::currentIndexChanged, this,
            [this](int i) { show_port_lines(i + 1, net_->currentIndex()); });
    connect(net_, &QComboBox::currentIndexChanged, this,
            [this](int i) { show_port_lines(access_->currentIndex() + 1, i); });
    connect(add_device_, &QPushButton::clicked, this, [this] { add_devices(); });
    connect(remove_device_, &QPushButton::clicked, this, [this] { remove_devices(); });
    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Every optional row is hidden first and only the rows the current choices need are shown again,
// so switching from password to device list does not leave the password row up. padline shows
// whenever the device list does not.
void port_share_dialog::show_port_lines(int access_type, int net_type)
{
    auto& p = layout_object();
    for (const char* row : {"dline", "eline", "fline", "padline", "netline"})
        p.field_display(row, false);
    p.field_display("netline", net_type != 0);
    if (access_type == tunvexservice::access_password) {
        p.field_display("dline", true);
        p.field_display("padline", true);
    } else if (access_type == tunvexservice::access_device_list) {
        p.field_display("eline", true);
        p.field_display("fline", true);
    } else {
        p.field_display("padline", true);
    }
    p.collocate();
}

// Each non-blank typed line becomes one trimmed row. No ID is checked or de-duplicated here;
// share_problem checks the IDs when the entry is confirmed.
void port_share_dialog::add_devices()
{
    const std::string typed = ask_device_ids(this);
    for (const auto& id : typed_device_ids(typed))
        new QTreeWidgetItem(devices_, QStringList{id_text(id)});
}

// Several rows can be selected, so every selected row goes, but only after the user agrees.
void port_share_dialog::remove_devices()
{
    if (!ask_yes_no(this, confirm_title, "确认要移除设备ID吗？"))
        return;
    qDeleteAll(devices_->selectedItems());
}

void port_share_dialog::confirm()
{
    tunvexservice::PortShareInfo share;
    const auto port = whole_number(to_utf8(port_->text()));
    // A port that does not parse or lies outside 1..65535 becomes 0, which share_problem then
    // rejects; for example, "70000" gives 0 and the port message.
    share.port = port && *port >= 1 && *port <= 65535 ? static_cast<int>(*port) : 0;
    share.access_type = access_->currentIndex() + 1;
    share.disabled = disabled_->isChecked();
    share.access_password = to_utf8(password_->text());
    std::string ids;
    // IDs are joined with commas in list order, the form access_ids splits again; the list is
    // written whatever the access type.
    for (int i = 0; i < devices_->topLevelItemCount(); ++i) {
        if (i > 0)
            ids += ',';
        ids += to_utf8(devices_->topLevelItem(i)->text(0));
    }
    share.access_id = ids;
    // Index 0 is a port of this machine and 1 a network port, matching the test nettype != 0 used
    // elsewhere.
    share.nettype = net_->currentIndex();
    share.hostname = to_utf8(host_name_->text());
    // A port of this machine keeps no host: the engine forwards to the IP
    // it stores, so a leftover address would send the data elsewhere.
    share.hostip = share.nettype != 0 ? to_utf8(host_ip_->text()) : std::string();
    // Every entry stored by this dialog gets service type 0.
    share.servicetype = 0;

    if (const auto problem = share_problem(share)) {
        show_message(this, *problem);
        return;
    }
    // Checked on edit too: the engine serves the first matching entry.
    if (duplicate_of(list_, share, index_)) {
        show_message(this, "端口号已存在！！！");
        return;
    }
    // Reached only when both checks passed. stored_ is set before accept, so stored() already
    // reads true when exec returns.
    if (index_)
        list_[*index_] = share;
    else
        list_.push_back(share);
    stored_ = true;
    accept();
}

// The dialog lives on the stack for the modal run. The result is stored(), which is true only when
// confirm wrote the list, so closing by "取消" or the window returns false.
bool edit_port_share(QWidget* owner, std::vector<tunvexservice::PortShareInfo>& list,
                     std::optional<std::size_t> index)
{
    port_share_dialog dialog(owner, list, index);
    dialog.exec();
    return dialog.stored();
}

}  // namespace tunvex
