/*
 * Builds the modal password dialog on a place layout. On confirm it keeps the typed text and may
 * store it in the chosen login record; ask_access_password runs the dialog and reads the result.
 */
#include "ui/mapping/access_password_dialog.hpp"

#include "ui/frame/dialog_placement.hpp"
#include "ui/frame/qt_text.hpp"

#include <QLabel>

namespace tunvex {
namespace {

constexpr std::string_view content =
    "<weight=15><vertical\n        \t\t\t<weight=15>\n        \t\t\t<weight=25\n        \t\t\t\t<weight=120 margin=[3] "
    "aline1><aline2>\n        \t\t\t\t>\n        \t\t\t<weight=15>\n        \t\t\t<weight=25\n        \t\t\t\t<weight=160 "
    "margin=[3] cline1>\n        \t\t\t\t>\n        \t\t\t<weight=8>\n        \t\t\t<weight=25\n        \t\t\t\t<><weight=60 "
    "bline1><weight=5><weight=60 bline2>\n        \t\t\t\t>\n        \t\t><weight=15>";

}  // namespace

access_password_dialog::access_password_dialog(QWidget* owner, std::vector<Tunvex::ServiceLoginInfo>& logins,
                                               std::optional<std::size_t> login_index)
    : QDialog(owner),
      logins_(logins),
      login_index_(login_index),
      layout_(*this),
      password_(new QLineEdit(this)),
      save_(new QCheckBox("保存密码", this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this))
{
    setWindowTitle(QString());
    setModal(true);
    setGeometry(QRect(dialog_position(primary_screen_size(), size), size));
    // The division must be set before add() names its fields, and collocate() follows the last
    // add.
    layout_.div(content);
    layout_.add("aline1", new QLabel("输入访问密码:", this));
    layout_.add("aline2", password_);
    layout_.add("cline1", save_);
    layout_.add("bline1", ok_);
    layout_.add("bline2", cancel_);
    layout_.collocate();

    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void access_password_dialog::confirm()
{
    // The password is kept whether or not a login record exists, so the caller gets it either way.
    result_ = to_utf8(password_->text());
    // An index that is missing or past the end of logins leaves every record untouched.
    if (login_index_ && *login_index_ < logins_.size()) {
        auto& login = logins_[*login_index_];
        login.saveaccesspswd = save_->isChecked();
        // Unchecking clears only the flag; an accesspswd saved earlier is left as it was.
        if (save_->isChecked())
            login.accesspswd = result_;  // kept in memory only
    }
    accept();
}

std::string ask_access_password(QWidget* owner, std::vector<Tunvex::ServiceLoginInfo>& logins,
                                std::optional<std::size_t> login_index)
{
    access_password_dialog dialog(owner, logins, login_index);
    // Only confirm() accepts, so cancelling or closing the dialog yields an empty string.
    return dialog.exec() == QDialog::Accepted ? dialog.result_text() : std::string();
}

}  // namespace tunvex
