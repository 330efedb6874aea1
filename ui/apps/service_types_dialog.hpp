// "编辑服务": the list of service types; adds types numbered from 80000 up
// and deletes types that have no program.
#pragma once

#include "model/client_data.hpp"
#include "ui/frame/blueform.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace tunvex {

class service_types_dialog : public blueform {
public:
    static constexpr QSize size{420, 310};

    service_types_dialog(QWidget* owner, Tunvex::ClientData& data);

    QLineEdit& name_box() { return *name_; }
    QLineEdit& port_box() { return *port_; }
    QTreeWidget& list() { return *list_; }
    QPushButton& add_button() { return *add_; }
    QPushButton& delete_button() { return *delete_; }
    QPushButton& close_button() { return *close_; }

private:
    void refill();
    void add();
    void remove();

    Tunvex::ClientData& data_;
    QLineEdit* name_;
    QLineEdit* port_;
    QTreeWidget* list_;
    QPushButton* add_;
    QPushButton* delete_;
    QPushButton* close_;
};

// Runs the dialog modally.
void edit_service_types(QWidget* owner, Tunvex::ClientData& data);

}  // namespace tunvex
