/*
 * A modal dialog that shows a reported user name and password in editable boxes. The confirm
 * button sends them, with the token and menu id it was given, to the portal service. That call
 * runs on a detached worker holding copies of everything it needs, and its result returns through
 * the dialog's mailbox. Success accepts the dialog; failure shows failure_text and leaves the
 * dialog open.
 */
#include "ui/portal/save_login_dialog.hpp"

#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"

#include <thread>

namespace tunvex::portal {
namespace {

constexpr std::string_view content =
    " <vertical margin=[20,20,20,10] \n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] userlab><user>\n\t\t\t\t\t> "
    "\n\t\t\t\t<weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=60 margin=[3] passlab><pswd>\n\t\t\t\t\t>\n\t\t\t\t<"
    "weight=25>\n\t\t\t\t<weight=25\n\t\t\t\t\t<><weight=60 ok><weight=8><weight=60 cancel>>\n\t\t\t\t<weight=15> "
    "\t\t\t\t\t\n\t\t\t> ";

}  // namespace

save_login_dialog::save_login_dialog(QWidget* owner, portal_client client, std::string token, std::int64_t menuid,
                                     const std::string& user, const std::string& pswd)
    : blueform(owner, size, "需要保存用户名和密码吗?"),
      client_(std::move(client)),
      token_(std::move(token)),
      menuid_(menuid),
      user_(new QLineEdit(to_qstring(user), this)),
      pswd_(new QLineEdit(to_qstring(pswd), this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this)),
      mailbox_(ui_mailbox::create(*this))
{
    // The password is masked but is sent unchanged unless the user edits it.
    pswd_->setEchoMode(QLineEdit::Password);
    auto& l = layout_object();
    l.add("userlab", new QLabel("用户名:", this));
    l.add("passlab", new QLabel("密码:", this));
    l.add("user", user_);
    l.add("pswd", pswd_);
    l.add("ok", ok_);
    l.add("cancel", cancel_);
    layout(content);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_, &QPushButton::clicked, this, [this] { save(); });
}

save_login_dialog::~save_login_dialog()
{
    // Closing the mailbox drops a result still in flight, so a late answer cannot accept a dialog
    // that is gone.
    mailbox_->close();
}

void save_login_dialog::save()
{
    // Names and passwords stay UTF-8 from the boxes to the JSON body.
    std::thread([client = client_, token = token_, menuid = menuid_, user = to_utf8(user_->text()),
                 pswd = to_utf8(pswd_->text()), mailbox = mailbox_, dialog = this] {
        const bool saved = client.add_login(token, menuid, user, pswd);
        // The mailbox runs this only while the dialog still exists.
        mailbox->post([dialog, saved] {
            if (saved)
                dialog->accept();
            else
                show_notice(failure_text);
        });
    }).detach();
}

}  // namespace tunvex::portal
