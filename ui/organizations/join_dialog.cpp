/*
 * Looks an organization up by its ID. send checks the ID, disables "确定" and sends group_search
 * through wait_. In customEvent, group_found that arrives while waiting sets found_ and closes the
 * dialog, while group_not_found releases the reply receiver and enables "确定" again.
 * run_join_dialog runs this dialog, resets the last code, and opens the information dialog only
 * when an organization was found.
 */
#include "ui/organizations/join_dialog.hpp"

#include "protocol/group_commands.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/organizations/group_info_dialog.hpp"
#include "ui/organizations/group_input.hpp"

#include <QLabel>

namespace tunvex {
namespace {

constexpr std::string_view content =
    "<vertical margin=[15,15,15,15]\n\t\t\t\t<>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=80 margin=[3] aline1><aline2>\n"
    "\t\t\t\t\t>\n\t\t\t\t<>\n\t\t\t\t<weight=45\n\t\t\t\t\t<cline1>\n\t\t\t\t\t>\n\t\t\t\t<>\n\t\t\t\t<weight=25\n"
    "\t\t\t\t<><weight=60 bline1><weight=5><weight=60 bline2>\n\t\t\t\t>\n\t\t\t\t>";

}  // namespace

join_dialog::join_dialog(QWidget* owner, client_context& context)
    : plain_dialog(owner, size, "组织加入"),
      context_(context),
      id_(new QLineEdit(this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this)),
      wait_(*this, context, [this] { ok_->setEnabled(true); })
{
    auto* note = new QLabel("\t注：同一组织内设备互相可见，组织必须先创建后才可加入！", this);
    note->setWordWrap(true);
    auto& p = layout_object();
    p.add("aline1", new QLabel("输入组织ID:", this));
    p.add("aline2", id_);
    p.add("cline1", note);
    p.add("bline1", ok_);
    p.add("bline2", cancel_);
    p.div(content);

    connect(ok_, &QPushButton::clicked, this, [this] { send(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void join_dialog::send()
{
    const std::string id = to_utf8(id_->text());
    // An invalid ID shows a message and sends nothing, and "确定" stays enabled.
    if (auto problem = group_id_problem(id)) {
        show_message(this, *problem);
        return;
    }
    ok_->setEnabled(false);
    wait_.send(protocol::group_search(id));
}

void join_dialog::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return plain_dialog::customEvent(event);
    const protocol::Notification code = static_cast<notification_event*>(event)->code();
    // group_found counts only while waiting(), so a found code that arrives after "确定" was enabled
    // again does not close the dialog.
    if (code == protocol::Notification::group_found && waiting()) {
        wait_.answered();
        found_ = true;
        accept();
    } else if (code == protocol::Notification::group_not_found) {
        wait_.answered();
        context_.sink.set_reply_receiver(nullptr);
        ok_->setEnabled(true);
    }
}

void run_join_dialog(QWidget* owner, client_context& context)
{
    // found is copied before the scope ends and destroys the join dialog, so the information
    // dialog opens only after the join dialog is gone.
    bool found = false;
    {
        join_dialog dialog(owner, context);
        dialog.exec();
        found = dialog.found();
    }
    // The last code is reset before the information dialog starts its own exchange.
    context.sink.set_last_code(0);
    if (found)
        run_group_info(owner, context);
}

}  // namespace tunvex
