// "创建组织" / "管理组织": the owner edits the organization on the "信息" tab
// and admits, refuses, bans or lifts bans of members on the "成员" tab.
// "确定" sends the record ("gpc:") and waits for group_saved (it becomes
// the owned organization) or group_save_refused.
#pragma once

#include "protocol/group_commands.hpp"
#include "ui/frame/client_context.hpp"
#include "ui/organizations/plain_dialog.hpp"
#include "ui/organizations/reply_wait.hpp"

#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

namespace tunvex {

class group_dialog : public plain_dialog {
public:
    static constexpr QSize size{480, 430};

    // Fills the boxes from the owned organization when managing, then asks
    // the relay for the member rows.
    group_dialog(QWidget* owner, client_context& context, bool manage);
    ~group_dialog() override;

    bool managing() const { return manage_; }
    bool waiting() const { return !ok_->isEnabled(); }
    // Sends "gpt:" for the selected rows, then asks for the rows again.
    void act_on_selected(protocol::member_action action);

    QTabBar& tabs() { return *tabs_; }
    QLineEdit& id_box() { return *id_; }
    QLineEdit& name_box() { return *name_; }
    QPlainTextEdit& description_box() { return *desc_; }
    QCheckBox& use_password_box() { return *use_password_; }
    QLineEdit& password_box() { return *password_; }
    QLineEdit& admin_password_box() { return *admin_; }
    QLineEdit& member_limit_box() { return *limit_; }
    QTreeWidget& member_list() { return *members_; }
    QMenu& member_menu() { return *menu_; }
    QPushButton& generate_button() { return *gen_; }
    QPushButton& refresh_button() { return *refresh_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

protected:
    void customEvent(QEvent* event) override;

private:
    void show_tab(int index);
    void fill_from(const Tunvex::GroupInfo& group);
    void confirm();
    void refresh();
    void request_members();
    void rebuild_members();

    client_context& context_;
    const bool manage_;
    Tunvex::GroupInfo pending_;
    QTabBar* tabs_;
    QLineEdit* id_;
    QPushButton* gen_;
    QLineEdit* name_;
    QPlainTextEdit* desc_;
    QCheckBox* review_;
    QCheckBox* use_password_;
    QLineEdit* password_;
    QLineEdit* admin_;
    QLineEdit* limit_;
    QCheckBox* online_;
    QTreeWidget* members_;
    QMenu* menu_;
    QPushButton* refresh_;
    QPushButton* ok_;
    QPushButton* cancel_;
    reply_wait wait_;
};

// Runs the dialog modally; afterwards gives up the reply receiver and ends
// the management session ("gpe:").
void run_group_dialog(QWidget* owner, client_context& context, bool manage);

}  // namespace tunvex
