/*
 * Takes over management of an existing organization from its ID and admin password, sent as
 * group_claim. On group_claimed, the engine's owned organization is copied into
 * context_.data.ownergroup and the dialog closes with accept. On group_claim_refused, "确定" is
 * enabled again and claim_refused_text is shown. run_manage_existing runs the dialog modally.
 */
#include "ui/organizations/manage_existing_dialog.hpp"

#include "protocol/group_commands.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/organizations/group_input.hpp"

#include <QLabel>

namespace tunvex {
namespace {

constexpr std::string_view content =
    "<vertical margin=[0,15,15,15]\n\t\t\t<>\n\t\t\t<weight=25\n\t\t\t<weight=80 margin=[3] accesslab><accessinput>\n"
    "\t\t\t>\n\t\t\t<>\n\t\t\t<weight=25 cline\n\t\t\t<weight=80 margin=[3] grouppasswdlab><grouppasswdinput>\n"
    "\t\t\t>\n\t\t\t<>\n\t\t\t<weight=25\n\t\t\t<><weight=60 bline1><weight=5><weight=60 bline2>\n\t\t\t>\n\t\t\t>";

}  // namespace

manage_existing_dialog::manage_existing_dialog(QWidget* owner, client_context& context)
    : plain_dialog(owner, size, ""),
      context_(context),
      id_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this)),
      wait_(*this, context, [this] { ok_->setEnabled(true); })
{
    // The admin password is typed hidden.
    password_->setEchoMode(QLineEdit::Password);
    auto& p = layout_object();
    p.add("accesslab", new QLabel("组织ID:", this));
    p.add("accessinput", id_);
    p.add("grouppasswdlab", new QLabel("管理密码:", this));
    p.add("grouppasswdinput", password_);
    p.add("bline1", ok_);
    p.add("bline2", cancel_);
    p.div(content);

    connect(ok_, &QPushButton::clicked, this, [this] { send(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void manage_existing_dialog::send()
{
    const std::string id = to_utf8(id_->text());
    const std::string password = to_utf8(password_->text());
    // The admin password is checked only when the ID passes, so at most one message is shown; for
    // example, a bad ID with an empty password reports only the ID.
    auto problem = group_id_problem(id);
    if (!problem)
        problem = admin_password_problem(password);
    if (problem) {
        show_message(this, *problem);
        return;
    }
    // Disabling "确定" makes waiting() true until an answer arrives or wait_'s callback enables the
    // button again.
    ok_->setEnabled(false);
    wait_.send(protocol::group_claim(id, password));
}

void manage_existing_dialog::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return plain_dialog::customEvent(event);
    const protocol::Notification code = static_cast<notification_event*>(event)->code();
    if (code == protocol::Notification::group_claimed) {
        // The relay sent the organization ("gpf:") right before this code.
        wait_.answered();
        context_.data.ownergroup = context_.engine.owned_group();
        accept();
    } else if (code == protocol::Notification::group_claim_refused) {
        wait_.answered();
        // After refusal the dialog stays open with both inputs, so the user can correct them and
        // send again.
        ok_->setEnabled(true);
        show_message(this, claim_refused_text);
    }
}

void run_manage_existing(QWidget* owner, client_context& context)
{
    manage_existing_dialog dialog(owner, context);
    dialog.exec();
}

}  // namespace tunvex
