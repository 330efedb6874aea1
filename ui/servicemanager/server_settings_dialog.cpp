/*
 * Builds the settings dialog from a layout string, fills it from the monitor's settings and
 * handles OK. OK checks the texts, takes over relay replies, starts any registration change and
 * records the settings in the monitor. It then either posts a setcfg request and waits, or closes
 * at once when the window does not show the relay running. The server_settings_saved notification
 * closes a waiting dialog, and the destructor hands replies back to the previous receiver or to
 * the window.
 */
#include "ui/servicemanager/server_settings_dialog.hpp"

#include "ui/frame/message_boxes.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/servicemanager/server_settings_input.hpp"

#include <QApplication>
#include <QLabel>

namespace tunvex::servicemanager {

namespace {

// The bracketed names are the field names the constructor adds widgets under: one row per setting,
// then the OK and close buttons at the bottom.
constexpr std::string_view content =
    "<vertical margin=[15,15,15,15]\t\n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=70 margin=[3] "
    "regservicelab><weight=180 regserviceinput>\n\t\t\t\t>\t\t \n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=70 "
    "margin=[3] portlab><weight=80 portinput><margin=[3,0,0,10] porthint>\n\t\t\t\t>\n\t\t\t<weight=35 "
    "margin=[10]\n\t\t\t<weight=70 margin=[3] devlab><weight=80 devinput><margin=[3,0,0,10] devhint>\n\t\t\t\t>\n\t"
    "\t\t<weight=35 margin=[10]\n\t\t\t<weight=70 margin=[3] uploadlab><weight=80 uploadinput><margin=[3,0,0,10] "
    "uploadhint>\n\t\t\t\t>\n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=70 margin=[3] downloadlab><weight=80 "
    "downloadinput><margin=[3,0,0,10] downloadhint>\n\t\t\t\t>\n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=70 "
    "margin=[3] svuploadlab><weight=80 svuploadinput><margin=[3,0,0,10] svuploadhint>\n\t\t\t\t>\n\t\t\t<weight=35 "
    "margin=[10]\n\t\t\t<weight=70 margin=[3] svdownloadlab><weight=80 svdownloadinput><margin=[3,0,0,10] "
    "svdownloadhint>\n\t\t\t\t>\n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=70 margin=[3] publab><weight=80 "
    "pubinput><margin=[3,0,0,10] pubhint>\n\t\t\t\t>\n\t\t\t<weight=35 margin=[10]\n\t\t\t<weight=70 margin=[3] "
    "pinginterlab><weight=80 pinginterinput><margin=[3,0,0,10] pinginterhint>\n\t\t\t\t>\n\t\t\t<> \n\t\t\t<weight=8>"
    "\n\t\t\t<weight=25\n\t\t\t<><weight=60 ok><weight=5><weight=60 close>\n\t\t\t>\n\t\t\t>";

QRect centred_on(const QWidget& owner, QSize size)
{
    const QRect frame = owner.geometry();
    // The top-left is the owner's centre less half the size. Example: owner centred at (500,400)
    // with size 460×420 gives top-left (270,190).
    return QRect(frame.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

}  // namespace

// size is the class's 460×420 constant, so the dialog opens centred over the window.
server_settings_dialog::server_settings_dialog(service_control_window& owner)
    : blueform(&owner, centred_on(owner, size), "系统设置"),
      owner_(owner),
      context_(owner.context()),
      register_(new QCheckBox("系统启动时运行", this)),
      port_(new QLineEdit(this)),
      device_limit_(new QLineEdit(this)),
      upload_(new QLineEdit(this)),
      download_(new QLineEdit(this)),
      server_upload_(new QLineEdit(this)),
      server_download_(new QLineEdit(this)),
      visible_(new QCheckBox("允许", this)),
      ping_(new QLineEdit(this)),
      ok_(new QPushButton("确定", this)),
      close_(new QPushButton("关闭", this))
{
    setObjectName("server_settings_dialog");
    auto& p = layout_object();
    // Adds a label, its input and an optional hint under the given layout names; a null hint_field
    // skips the hint.
    const auto row = [&](const char* label_field, const char* label, const char* input_field, QWidget* input,
                         const char* hint_field, const char* hint) {
        p.add(label_field, new QLabel(label, this));
        p.add(input_field, input);
        if (hint_field)
            p.add(hint_field, new QLabel(hint, this));
    };
    row("regservicelab", "注册服务:", "regserviceinput", register_, nullptr, nullptr);
    row("portlab", "服务端口:", "portinput", port_, "porthint", "(缺省端口为8109,请开启该端口的防火墙)");
    row("devlab", "设备限制:", "devinput", device_limit_, "devhint", "个 (允许的最大设备连接数目,-1为无限制)");
    row("uploadlab", "上传限速:", "uploadinput", upload_, "uploadhint", "mb/s (设备上传限速,0为不限速)");
    row("downloadlab", "下载限速:", "downloadinput", download_, "downloadhint", "mb/s (设备下载限速,0为不限速)");
    row("svuploadlab", "上行限速:", "svuploadinput", server_upload_, "svuploadhint", "mb/s (服务器上传限速,0为不限速)");
    row("svdownloadlab", "下行限速:", "svdownloadinput", server_download_, "svdownloadhint",
        "mb/s (服务器下载限速,0为不限速)");
    row("publab", "设备可见:", "pubinput", visible_, "pubhint", " (允许的自动显示公开的设备)");
    row("pinginterlab", "ping间隔:", "pinginterinput", ping_, "pinginterhint", " 秒(ping间隔时间)");
    p.add("ok", ok_);
    p.add("close", close_);
    layout(content);

    // These are the monitor's settings: the last status reply, the last settings sent, or the
    // defaults set in ServerMonitor's constructor.
    const ServerSettings s = context_.monitor.settings();
    // Starting from the window's registration target makes change_registration act only when the
    // box is toggled.
    register_->setChecked(owner_.registration_target());
    port_->setText(QString::number(s.port));
    device_limit_->setText(QString::number(s.device_limit));
    // Rates show with one decimal: 2.5 as 2.5, and 0 as 0.0.
    upload_->setText(to_qstring(limit_text(s.device_upload)));
    download_->setText(to_qstring(limit_text(s.device_download)));
    server_upload_->setText(to_qstring(limit_text(s.server_upload)));
    server_download_->setText(to_qstring(limit_text(s.server_download)));
    visible_->setChecked(s.devices_visible);
    ping_->setText(QString::number(s.ping_interval));

    connect(ok_, &QPushButton::clicked, this, [this] { ok_pressed(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

// Replies are restored only while the dialog still holds them, so a receiver set elsewhere is left
// alone. With no saved receiver, or a destroyed one, they go to the window.
server_settings_dialog::~server_settings_dialog()
{
    // Later replies (the stop confirmation) reach the window again.
    if (context_.sink.reply_receiver() == this)
        context_.sink.set_reply_receiver(previous_receiver_ ? previous_receiver_.data() : &owner_);
}

void server_settings_dialog::ok_pressed()
{
    // The texts go as UTF-8 in SettingsTexts order. A bad value shows its message and returns
    // before anything is sent or registered.
    const SettingsCheck checked = check_settings(
        {to_utf8(port_->text()), to_utf8(device_limit_->text()), to_utf8(upload_->text()), to_utf8(download_->text()),
         to_utf8(server_upload_->text()), to_utf8(server_download_->text()), to_utf8(ping_->text()),
         visible_->isChecked()});
    if (!checked.settings) {
        show_message(this, checked.problem);
        return;
    }
    // A disabled OK is what waiting() reports, until the save notification enables it again.
    ok_->setEnabled(false);
    // Saving only when the dialog is not already the receiver keeps the destructor from handing
    // replies back to the dialog itself.
    if (context_.sink.reply_receiver() != this)
        previous_receiver_ = context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);
    change_registration();

    // before is read ahead of settings_sent, which overwrites the monitor's settings. The
    // not-connected message therefore appears only when a value actually changed.
    const ServerSettings before = context_.monitor.settings();
    context_.monitor.settings_sent(*checked.settings);
    // State 1 is the window's running display; only then is a relay there to answer setcfg.
    if (owner_.display_state() == 1) {
        context_.engine.post_command(protocol::encode_settings_request(*checked.settings));
        return;  // the relay's answer closes the dialog
    }
    // Not running: the new settings stay in the monitor for display, and no request is posted.
    accept();
    if (*checked.settings != before)
        show_message(&owner_, not_connected_text);
}

void server_settings_dialog::change_registration()
{
    const bool wanted = register_->isChecked();
    // When the box matches the target there is nothing to install or uninstall.
    if (wanted == owner_.registration_target())
        return;
    owner_.registration_started(wanted);
    // A QPointer lets the queued callback tell whether the window was destroyed before the
    // callback ran.
    QPointer<service_control_window> window(&owner_);
    auto done = [window, wanted](ServiceResult result) {
        // Runs on a thread of the platform layer, or here on an early failure.
        QMetaObject::invokeMethod(
            qApp,
            [window, wanted, result = std::move(result)] {
                // The call is queued on qApp rather than on the dialog, so it still runs after the
                // dialog has closed; this check covers the window.
                if (window)
                    window->registration_done(wanted, result);
            },
            Qt::QueuedConnection);
    };
    if (wanted)
        context_.installer.install_service(std::move(done));
    else
        context_.installer.uninstall_service(std::move(done));
}

void server_settings_dialog::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return blueform::customEvent(event);
    // Only the save confirmation matters here. Other codes that reach the dialog while it holds
    // the receiver are ignored.
    if (static_cast<notification_event*>(event)->code() == protocol::Notification::server_settings_saved) {
        ok_->setEnabled(true);
        accept();
    }
}

void open_server_settings(service_control_window& owner)
{
    // The dialog lives on the stack. exec runs its own event loop, and the destructor gives the
    // reply receiver back on return.
    server_settings_dialog dialog(owner);
    dialog.exec();
}

}  // namespace tunvex::servicemanager
