/*
 * send() makes this dialog the sink's reply receiver, disables OK and posts the add-device
 * command; the disabled button is what waiting() reads. Answers arrive as notification_event
 * through customEvent. answered() then either re-enables the button or records the device and
 * closes the dialog.
 */
#include "ui/mapping/add_device_dialog.hpp"

#include "protocol/relay_notices.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"

#include <QLabel>

namespace tunvex {
namespace {

constexpr std::string_view content =
    "<vertical margin=[15,15,15,15] \n        <weight=25\n        <weight=100 margin=[3] aline1><aline2>\n        >\n"
    "        <weight=10>\n        <weight=25\n        <><weight=60 bline1><weight=5><weight=60 bline2>\n        >\n    >";

}  // namespace

add_device_dialog::add_device_dialog(QWidget* owner, client_context& context)
    : blueform(owner, size, "添加设备"),
      context_(context),
      number_(new QLineEdit(this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this))
{
    auto& p = layout_object();
    p.add("aline1", new QLabel("输入设备号:", this));
    p.add("aline2", number_);
    p.add("bline1", ok_);
    p.add("bline2", cancel_);
    layout(content);

    connect(ok_, &QPushButton::clicked, this, [this] { send(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// Clearing the slot only while this dialog still holds it leaves in place any receiver that
// another dialog set later.
add_device_dialog::~add_device_dialog()
{
    // An answer that comes after the dialog has gone reaches nobody.
    if (context_.sink.reply_receiver() == this)
        context_.sink.set_reply_receiver(nullptr);
}

void add_device_dialog::send()
{
    const std::string number = to_utf8(number_->text());  // exactly as typed
    if (number.empty())
        return;
    sent_ = number;
    // The receiver is set before the command is posted, so an early answer already finds this
    // dialog.
    context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);
    ok_->setEnabled(false);
    context_.engine.post_command(protocol::encode_add_device(number));
}

void add_device_dialog::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return blueform::customEvent(event);
    if (waiting())
        answered(static_cast<notification_event*>(event)->code());
}

void add_device_dialog::answered(protocol::Notification code)
{
    using protocol::Notification;
    // Any other code leaves the dialog waiting, with OK still disabled.
    if (code != Notification::device_added && code != Notification::device_refuses &&
        code != Notification::device_unknown)
        return;
    ok_->setEnabled(true);
    if (code == Notification::device_unknown)
        return;
    // A refusal is recorded too, with 0 instead of 1, but it leaves added_ false.
    context_.data.access_devicelist.push_back({sent_, code == Notification::device_added ? 1 : 0});
    added_ = code == Notification::device_added;
    accept();
}

bool add_device(QWidget* owner, client_context& context)
{
    add_device_dialog dialog(owner, context);
    // The result comes from added_, so a cancelled dialog gives false.
    dialog.exec();
    return dialog.added();
}

}  // namespace tunvex
