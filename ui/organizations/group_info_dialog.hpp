// "组织信息": shows the organization the last lookup found and joins it
// ("gpa:"). Joined (group_joined): the joined organization is stored and the
// dialog closes; refused (group_not_found): "加入" is enabled again.
#pragma once

#include "ui/frame/client_context.hpp"
#include "ui/organizations/plain_dialog.hpp"
#include "ui/organizations/reply_wait.hpp"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace tunvex {

class group_info_dialog : public plain_dialog {
public:
    static constexpr QSize size{360, 280};

    group_info_dialog(QWidget* owner, client_context& context);

    bool joined() const { return joined_; }
    bool waiting() const { return !join_->isEnabled(); }
    QLineEdit& id_box() { return *id_; }
    QLineEdit& name_box() { return *name_; }
    QPlainTextEdit& description_box() { return *desc_; }
    QPushButton& join_button() { return *join_; }
    QPushButton& cancel_button() { return *cancel_; }

protected:
    void customEvent(QEvent* event) override;

private:
    void send();

    client_context& context_;
    bool joined_ = false;
    QLineEdit* id_;
    QLineEdit* name_;
    QPlainTextEdit* desc_;
    QPushButton* join_;
    QPushButton* cancel_;
    reply_wait wait_;
};

void run_group_info(QWidget* owner, client_context& context);

}  // namespace tunvex
