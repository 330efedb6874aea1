/*
 * Fills the form from the service's login record, found by device id, port and host ip, and from
 * the service type list. On confirm it writes the choices back into that record, creating the
 * record when it is absent. The type combo lists every known type plus an unknown entry at the
 * end. confirm() stores 0 as customservice when the selection equals the type the port maps to by
 * default, and otherwise the chosen type's key. configure_mapping runs the dialog modally and
 * reports whether that key changed.
 */
#include "ui/mapping/mapping_config_dialog.hpp"

#include "model/service_lookup.hpp"
#include "ui/apps/service_types.hpp"
#include "ui/apps/decimal_text.hpp"
#include "ui/frame/qt_text.hpp"

#include <QLabel>


namespace tunvex {
namespace {

constexpr std::string_view content =
    "<vertical margin=[15,15,15,15]\n\t\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[3] servicelab><weight=120 servicecom>"
    "<margin=[3] servicehint>\n\t\t\t\t>\n\t\t\t\t<weight=10>\n\t\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[3] portcurlab>"
    "<weight=60 portcurinput>\n\t\t\t\t>\n\t\t\t\t<weight=10>\n\t\t\t\t<weight=25\n\t\t\t\t< margin=[3] portmapseltype>\n"
    "\t\t\t\t>\n\t\t\t\t<weight=10>\n\t\t\t\t<weight=25\n\t\t\t\t<weight=60 margin=[3] portlab><weight=60 portinput>"
    "<margin=[3] porthint>\n\t\t\t\t>\n\t\t\t\t<weight=10>\n\t\t\t\t<weight=25 <margin=[3] portmapallow>>\n"
    "\t\t\t\t<weight=10>\n\t\t\t\t<weight=25 <margin=[3] portmapallowautologin>>\n\t\t\t\t<>\n\t\t\t\t<weight=25\n"
    "\t\t\t\t<><weight=60 ok><weight=5><weight=60 cancel>\n\t\t\t\t>\n\t\t\t\t>";

constexpr const char* port_hint_text = "  (映射端口到本机固定端口)";
constexpr const char* invalid_port_text = "  端口须为1到65535";

}  // namespace

mapping_config_dialog::mapping_config_dialog(QWidget* owner, Tunvex::ClientData& data, const ServiceRow& row)
    : blueform(owner, size, "映射配置"),
      data_(data),
      row_(row),
      default_index_(find_service_type(data.servicetypelist, row.port)),
      service_(new QComboBox(this)),
      current_port_(new QLineEdit(this)),
      fixed_port_(new QCheckBox("映射至指定端口", this)),
      port_(new QLineEdit(this)),
      network_(new QCheckBox("允许从网络访问端口(需要打开防火墙配置)", this)),
      autologin_(new QCheckBox("自动登录", this)),
      port_hint_(new QLabel(port_hint_text, this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this))
{
    for (const auto& type : data.servicetypelist)
        service_->addItem(to_qstring(type.name));
    // The unknown entry sits at index servicetypelist.size(), past every real type.
    service_->addItem(unknown_service_name);
    service_->setCurrentIndex(service_type_index(data, row.device_id, row.hostip, row.port));

    const auto* login = find_login_info(data.servicelogininfolist, row.device_id, row.port, row.hostip);
    // With no record, both ports show 0 and the checkboxes stay unchecked.
    current_port_->setText(QString::number(login ? login->lastmapport : 0));
    current_port_->setEnabled(false);
    port_->setText(QString::number(login ? login->destmapport : 0));
    if (login) {
        fixed_port_->setChecked(login->enablemapport);
        network_->setChecked(login->enablenetaccess);
        autologin_->setChecked(login->autologin);
        port_->setEnabled(login->enablemapport);
    }

    auto& p = layout_object();
    p.add("servicelab", new QLabel("服务类型:", this));
    p.add("servicecom", service_);
    p.add("portcurlab", new QLabel("当前端口:", this));
    p.add("portcurinput", current_port_);
    p.add("portmapseltype", fixed_port_);
    p.add("portlab", new QLabel("映射端口:", this));
    p.add("portinput", port_);
    p.add("porthint", port_hint_);
    p.add("portmapallow", network_);
    p.add("portmapallowautologin", autologin_);
    p.add("ok", ok_);
    p.add("cancel", cancel_);
    layout(content);

    // From here on, the port field follows the fixed-port checkbox.
    connect(fixed_port_, &QCheckBox::toggled, port_, &QWidget::setEnabled);
    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void mapping_config_dialog::confirm()
{
    // A fixed port is used as it is: one that is no port would make a
    // listener somewhere else, or fail, at every start.
    const int fixed_port = decimal_or_zero(to_utf8(port_->text()));
    // Only a checked fixed port is validated; otherwise the parsed value is still saved in
    // destmapport.
    if (fixed_port_->isChecked() && !is_port_number(fixed_port)) {
        // The hint label becomes the red error message and the dialog stays open.
        port_hint_->setText(invalid_port_text);
        port_hint_->setStyleSheet("color: red");
        port_->setFocus();
        return;
    }

    auto& logins = data_.servicelogininfolist;
    auto* login = find_login_info(logins, row_.device_id, row_.port, row_.hostip);
    if (!login) {
        Tunvex::ServiceLoginInfo fresh;
        fresh.deviceid = row_.device_id;
        fresh.port = row_.port;
        fresh.hostip = row_.hostip;
        logins.push_back(fresh);
        // The new record is appended with its three keys set and its other fields at their
        // defaults, and the lines below fill it in.
        login = &logins.back();
    }
    login->enablenetaccess = network_->isChecked();
    login->enablemapport = fixed_port_->isChecked();
    login->autologin = autologin_->isChecked();
    login->destmapport = fixed_port;

    const auto& types = data_.servicetypelist;
    const int chosen = service_->currentIndex();
    std::int32_t key = 0;
    // With three types, choosing index 3 (the unknown entry) gives service_type_key(nullptr), and
    // choosing the default index gives 0.
    if (chosen != default_index_) {
        key = (chosen >= 0 && static_cast<std::size_t>(chosen) < types.size()) ? service_type_key(&types[chosen])
                                                                               : service_type_key(nullptr);
    }
    // Compared with the stored key before it is overwritten, so an unchanged choice reports false.
    type_changed_ = key != login->customservice;
    login->customservice = key;
    accept();
}

bool configure_mapping(QWidget* owner, Tunvex::ClientData& data, const ServiceRow& row)
{
    mapping_config_dialog dialog(owner, data, row);
    dialog.exec();
    // Cancelling leaves type_changed_ false.
    return dialog.type_changed();
}

}  // namespace tunvex
