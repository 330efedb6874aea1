// Offers to save a login that a browser reported: user name and password in
// two boxes, "确定" saves them at the portal service on a worker thread.
#pragma once

#include "ui/frame/blueform.hpp"
#include "ui/portal/portal_client.hpp"
#include "ui/portal/ui_mailbox.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace tunvex::portal {

class save_login_dialog : public blueform {
public:
    static constexpr QSize size{320, 200};
    static constexpr std::string_view failure_text = "用户名保存失败！";

    save_login_dialog(QWidget* owner, portal_client client, std::string token, std::int64_t menuid,
                      const std::string& user, const std::string& pswd);
    ~save_login_dialog() override;

    QLineEdit& user_box() { return *user_; }
    QLineEdit& password_box() { return *pswd_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

private:
    void save();

    portal_client client_;
    std::string token_;
    std::int64_t menuid_;
    QLineEdit* user_;
    QLineEdit* pswd_;
    QPushButton* ok_;
    QPushButton* cancel_;
    std::shared_ptr<ui_mailbox> mailbox_;
};

}  // namespace tunvex::portal
