// "用户登录": asks for the user name and password a program's command line
// needs before the mapping start opens it.
#pragma once

#include "ui/frame/blueform.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <string>

namespace tunvex {

// What the dialog shows and gives back.
struct login_choices {
    std::string user;
    std::string pswd;
    bool savepswd = true;
    bool autologin = false;
};

class login_dialog : public blueform {
public:
    static constexpr QSize size{280, 210};

    // asks_password: whether the program takes a password; without it the
    // password row stays hidden and choices() gives an empty password.
    login_dialog(QWidget* owner, const login_choices& initial, bool asks_password = true);

    // The login step, run by "登录"; the dialog closes when it returns true
    // and stays open otherwise.
    std::function<bool()> on_login;

    login_choices choices() const;

    QLineEdit& user_box() { return *user_; }
    QLineEdit& password_box() { return *pswd_; }
    QLabel& password_label() { return *pswd_label_; }
    QCheckBox& save_box() { return *save_; }
    QCheckBox& autologin_box() { return *autologin_; }
    QPushButton& login_button() { return *login_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    bool asks_password_;
    QLineEdit* user_;
    QLineEdit* pswd_;
    QLabel* pswd_label_;
    QCheckBox* save_;
    QCheckBox* autologin_;
    QPushButton* login_;
    QPushButton* cancel_;
};

}  // namespace tunvex
