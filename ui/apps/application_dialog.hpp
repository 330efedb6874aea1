// "添加应用" / "编辑应用": a program associated with a service type: its
// name, service, path (with a file picker), parameters, and whether it is the
// service's default and needs a user name and password.
#pragma once

#include "model/client_data.hpp"
#include "ui/frame/blueform.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace tunvex {

class application_dialog : public blueform {
public:
    static constexpr QSize size{400, 290};

    // service and application are -1 for a new application.
    application_dialog(QWidget* owner, Tunvex::ClientData& data, int service, int application);

    QLineEdit& name_box() { return *name_; }
    QComboBox& service_box() { return *service_box_; }
    QLineEdit& path_box() { return *path_; }
    QPushButton& browse_button() { return *browse_; }
    QLineEdit& parameter_box() { return *para_; }
    QCheckBox& default_box() { return *default_; }
    QCheckBox& login_box() { return *login_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    void browse();
    void confirm();

    Tunvex::ClientData& data_;
    int service_;
    int application_;
    QLineEdit* name_;
    QComboBox* service_box_;
    QLineEdit* path_;
    QPushButton* browse_;
    QLineEdit* para_;
    QCheckBox* default_;
    QCheckBox* login_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// Runs the dialog modally.
void edit_application(QWidget* owner, Tunvex::ClientData& data, int service, int application);

}  // namespace tunvex
