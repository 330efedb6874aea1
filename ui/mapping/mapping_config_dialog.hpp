// "映射配置": the per-service choices kept in the service's login record:
// the type it is shown as, a fixed local port, network access to the local
// port, and automatic login.
#pragma once

#include "model/client_data.hpp"
#include "ui/frame/blueform.hpp"
#include "ui/mapping/service_records.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tunvex {

class mapping_config_dialog : public blueform {
public:
    static constexpr QSize size{360, 310};

    mapping_config_dialog(QWidget* owner, Tunvex::ClientData& data, const ServiceRow& row);

    // True after "确定" changed the service's customservice.
    bool type_changed() const { return type_changed_; }

    QComboBox& service_box() { return *service_; }
    QLineEdit& current_port_box() { return *current_port_; }
    QCheckBox& fixed_port_box() { return *fixed_port_; }
    QLineEdit& port_box() { return *port_; }
    QCheckBox& network_box() { return *network_; }
    QCheckBox& autologin_box() { return *autologin_; }
    QLabel& port_hint() { return *port_hint_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    void confirm();

    Tunvex::ClientData& data_;
    ServiceRow row_;
    int default_index_;
    bool type_changed_ = false;
    QComboBox* service_;
    QLineEdit* current_port_;
    QCheckBox* fixed_port_;
    QLineEdit* port_;
    QCheckBox* network_;
    QCheckBox* autologin_;
    QLabel* port_hint_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Runs the dialog modally for row; true when the service's type changed.
bool configure_mapping(QWidget* owner, Tunvex::ClientData& data, const ServiceRow& row);

}  // namespace tunvex
