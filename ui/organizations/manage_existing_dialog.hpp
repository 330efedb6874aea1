// "管理已有组织": takes over the management of an existing organization with
// its admin password ("gpm:"). Waits for the relay: group_claimed (the owned
// organization is the one the relay sent) closes it, group_claim_refused says the ID or
// password was wrong and keeps it open.
#pragma once

#include "ui/frame/client_context.hpp"
#include "ui/organizations/plain_dialog.hpp"
#include "ui/organizations/reply_wait.hpp"

#include <QLineEdit>
#include <QPushButton>

namespace tunvex {

class manage_existing_dialog : public plain_dialog {
public:
    static constexpr QSize size{360, 160};

    manage_existing_dialog(QWidget* owner, client_context& context);

    bool waiting() const { return !ok_->isEnabled(); }
    QLineEdit& id_box() { return *id_; }
    QLineEdit& password_box() { return *password_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

protected:
    void customEvent(QEvent* event) override;

private:
    void send();

    client_context& context_;
    QLineEdit* id_;
    QLineEdit* password_;
    QPushButton* ok_;
    QPushButton* cancel_;
    reply_wait wait_;
};

void run_manage_existing(QWidget* owner, client_context& context);

inline constexpr std::string_view claim_refused_text = "组织ID或管理密码错误！";

}  // namespace tunvex
