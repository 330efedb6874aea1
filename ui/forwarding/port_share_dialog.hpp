// "端口设置": adds a shared port to, or edits one entry of, the port list of
// the settings record. Entries it stores are ones the engine can serve: a
// port, a numeric IP for a network port, a password or device list where the
// access type needs one, and no second rule for the same port and host.
#pragma once

#include "model/records.hpp"
#include "ui/frame/blueform.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <optional>
#include <vector>

namespace tunvex {

class port_share_dialog : public blueform {
public:
    static constexpr QSize size{350, 400};

    // index: the entry of list to edit, or nothing for a new entry.
    port_share_dialog(QWidget* owner, std::vector<tunvexservice::PortShareInfo>& list, std::optional<std::size_t> index);

    // Which optional rows show: the password row for type 2, the device list
    // for type 3, the host row for a network port.
    void show_port_lines(int access_type, int net_type);

    // True once "确定" stored the entry.
    bool stored() const { return stored_; }

    QLineEdit& port_box() { return *port_; }
    QCheckBox& disabled_box() { return *disabled_; }
    QComboBox& net_box() { return *net_; }
    QLineEdit& host_name_box() { return *host_name_; }
    QLineEdit& host_ip_box() { return *host_ip_; }
    QComboBox& access_box() { return *access_; }
    QLineEdit& password_box() { return *password_; }
    QTreeWidget& device_list() { return *devices_; }
    QPushButton& add_device_button() { return *add_device_; }
    QPushButton& remove_device_button() { return *remove_device_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    void add_devices();
    void remove_devices();
    void confirm();

    std::vector<tunvexservice::PortShareInfo>& list_;
    std::optional<std::size_t> index_;
    bool stored_ = false;
    QLineEdit* port_;
    QCheckBox* disabled_;
    QComboBox* net_;
    QLineEdit* host_name_;
    QLineEdit* host_ip_;
    QComboBox* access_;
    QLineEdit* password_;
    QTreeWidget* devices_;
    QPushButton* add_device_;
    QPushButton* remove_device_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Runs the dialog modally; true when the entry was stored.
bool edit_port_share(QWidget* owner, std::vector<tunvexservice::PortShareInfo>& list,
                     std::optional<std::size_t> index);

}  // namespace tunvex
