/*
 * Builds the login form from the initial choices. The login button runs on_login and closes the
 * dialog only when it returns true. choices() reads the fields back, with the password emptied
 * when none is asked.
 */
#include "ui/mapping/login_dialog.hpp"

#include "ui/frame/qt_text.hpp"

namespace tunvex {
namespace {

constexpr std::string_view content =
    "<vertical margin=[15,25,25,25] \n\t\t\t\t\t\t<vertical\n\t\t\t\t\t\t\t<weight=25 <weight=50 margin=[3] usrlabel><usr>>\n"
    "\t\t\t\t\t\t\t<>\n\t\t\t\t\t\t\t<weight=25 <weight=50 margin=[3] pswdlabel><pswd>>\n\t\t\t\t\t\t\t<>\n"
    "\t\t\t\t\t\t\t<weight=25 gap=10 checks>\n\t\t\t\t\t\t\t<>\n\t\t\t\t\t\t\t<weight=25 gap=10 buttons>\n"
    "\t\t\t\t\t\t> \n\t\t\t\t\t>\n\t\t\t\t   ";

}  // namespace

login_dialog::login_dialog(QWidget* owner, const login_choices& initial, bool asks_password)
    : blueform(owner, size, "用户登录"),
      asks_password_(asks_password),
      user_(new QLineEdit(to_qstring(initial.user), this)),
      pswd_(new QLineEdit(asks_password ? to_qstring(initial.pswd) : QString(), this)),
      pswd_label_(new QLabel("密   码:", this)),
      save_(new QCheckBox("保存密码", this)),
      autologin_(new QCheckBox("自动登陆", this)),
      login_(new QPushButton("登录", this)),
      cancel_(new QPushButton("取消", this))
{
    user_->setPlaceholderText("输入用户名...");
    pswd_->setPlaceholderText("输入密码...");
    pswd_->setEchoMode(QLineEdit::Password);
    pswd_->setStyleSheet("lineedit-password-character: 42");  // "*"
    save_->setChecked(initial.savepswd);
    autologin_->setChecked(initial.autologin);

    auto& p = layout_object();
    p.add("usrlabel", new QLabel("用户名:", this));
    p.add("usr", user_);
    p.add("pswdlabel", pswd_label_);
    p.add("pswd", pswd_);
    // Both checkboxes share the checks field, and both buttons share the buttons field.
    p.add("checks", save_);
    p.add("checks", autologin_);
    p.add("buttons", login_);
    p.add("buttons", cancel_);
    layout(content);
    // With asks_password false, both widgets of the password row are hidden once layout() has run.
    pswd_label_->setVisible(asks_password);
    pswd_->setVisible(asks_password);

    connect(login_, &QPushButton::clicked, this, [this] {
        // Without an on_login the button does nothing and the dialog stays open.
        if (on_login && on_login())
            accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

login_choices login_dialog::choices() const
{
    // Without asks_password the password is empty, whatever the box holds.
    return {to_utf8(user_->text()), asks_password_ ? to_utf8(pswd_->text()) : std::string(), save_->isChecked(),
            autologin_->isChecked()};
}

}  // namespace tunvex
