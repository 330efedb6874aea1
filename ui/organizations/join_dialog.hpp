// "组织加入": looks an organization up by ID ("gps:"). Found (group_found): the
// dialog closes and the information dialog shows it; not found (group_not_found):
// the dialog stays open for another ID.
#pragma once

#include "ui/frame/client_context.hpp"
#include "ui/organizations/plain_dialog.hpp"
#include "ui/organizations/reply_wait.hpp"

#include <QLineEdit>
#include <QPushButton>

namespace tunvex {

class join_dialog : public plain_dialog {
public:
    static constexpr QSize size{360, 160};

    join_dialog(QWidget* owner, client_context& context);

    bool found() const { return found_; }
    bool waiting() const { return !ok_->isEnabled(); }
    QLineEdit& id_box() { return *id_; }
    QPushButton& ok_button() { return *ok_; }
    QPushButton& cancel_button() { return *cancel_; }

protected:
    void customEvent(QEvent* event) override;

private:
    void send();

    client_context& context_;
    bool found_ = false;
    QLineEdit* id_;
    QPushButton* ok_;
    QPushButton* cancel_;
    reply_wait wait_;
};

// Runs the join dialog and, when an organization was found, the information
// dialog; returns when both have ended. A joined organization is then in
// the joingroup record and in Engine::joined_group().
void run_join_dialog(QWidget* owner, client_context& context);

}  // namespace tunvex
