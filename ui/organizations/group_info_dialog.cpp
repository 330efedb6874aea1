/*
 * Shows the organization that the engine's last lookup found, read-only, and joins it with
 * group_join when "加入" is pressed. Answers arrive in customEvent. group_joined stores the engine's
 * joined organization in the context and closes the dialog with accept. group_not_found releases
 * the reply receiver and enables "加入" again. run_group_info runs the dialog modally.
 */
#include "ui/organizations/group_info_dialog.hpp"

#include "protocol/group_commands.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"

#include <QLabel>

namespace tunvex {
namespace {

// Layout text for p.div; the names in it are the ones bound with p.add in the constructor.
constexpr std::string_view content =
    "<vertical margin=[0,15,15,15]\n\t\t\t<>\n\t\t\t<weight=25\n\t\t\t\t<weight=120 margin=[3] aline1><aline2>\n"
    "\t\t\t\t>\n\t\t\t<>\n\t\t\t<weight=25\n\t\t\t\t<weight=120 margin=[3] bline1><bline2>\n\t\t\t\t>\n\t\t\t<>\n"
    "\t\t\t<weight=125\n\t\t\t\t<weight=120 margin=[3] cline1><cline2>\n\t\t\t\t>\n\t\t\t<>\n\t\t\t<weight=25\n"
    "\t\t\t<><weight=60 btnline1><weight=5><weight=60 btnline2>\n\t\t\t>\n\t\t\t>";

}  // namespace

group_info_dialog::group_info_dialog(QWidget* owner, client_context& context)
    : plain_dialog(owner, size, "组织信息"),
      context_(context),
      id_(new QLineEdit(this)),
      name_(new QLineEdit(this)),
      desc_(new QPlainTextEdit(this)),
      join_(new QPushButton("加入", this)),
      cancel_(new QPushButton("取消", this)),
      wait_(*this, context, [this] { join_->setEnabled(true); })
{
    // The found organization is copied once at construction, so a later lookup does not change
    // what is shown.
    const Tunvex::GroupInfo found = context_.engine.found_group();
    id_->setText(to_qstring(found.id));
    name_->setText(to_qstring(found.name));
    desc_->setPlainText(to_qstring(found.desc));
    // send joins the ID taken from this box, so the boxes are read-only to keep the join on the
    // organization that was found.
    id_->setReadOnly(true);
    name_->setReadOnly(true);
    desc_->setReadOnly(true);

    auto& p = layout_object();
    p.add("aline1", new QLabel("组织ID:", this));
    p.add("aline2", id_);
    p.add("bline1", new QLabel("组织名称:", this));
    p.add("bline2", name_);
    p.add("cline1", new QLabel("组织介绍:", this));
    p.add("cline2", desc_);
    p.add("btnline1", join_);
    p.add("btnline2", cancel_);
    p.div(content);

    connect(join_, &QPushButton::clicked, this, [this] { send(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void group_info_dialog::send()
{
    // Disabling "加入" makes waiting() true until an answer arrives or wait_'s callback enables the
    // button again.
    join_->setEnabled(false);
    wait_.send(protocol::group_join(to_utf8(id_->text())));
}

void group_info_dialog::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return plain_dialog::customEvent(event);
    const protocol::Notification code = static_cast<notification_event*>(event)->code();
    if (code == protocol::Notification::group_joined) {
        // Also after the deadline passed: the relay did make the device a member.
        wait_.answered();
        joined_ = true;
        context_.data.joingroup = context_.engine.joined_group();
        accept();
    } else if (code == protocol::Notification::group_not_found) {
        wait_.answered();
        // Refusal stops naming this dialog as the reply receiver; the dialog stays open so the
        // user can try again.
        context_.sink.set_reply_receiver(nullptr);
        join_->setEnabled(true);
    }
}

void run_group_info(QWidget* owner, client_context& context)
{
    group_info_dialog dialog(owner, context);
    dialog.exec();
}

}  // namespace tunvex
