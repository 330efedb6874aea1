/*
 * Shows the relay's state, online count, traffic rates and run time, and lets the user start, stop
 * and configure it. The window registers with the sink as fixed target and reply receiver, then
 * reacts to notification events. relay_connected, relay_lost and server_stopped set the display
 * state (1 running, 0 not running, 2 stopped), and server_status refreshes from a copy of the
 * monitor's tracker. Start asks the installer and restarts the engine, stop posts "qry:exit", and
 * closing saves the record with the current relay port once.
 */
#include "ui/servicemanager/service_control_window.hpp"

#include "ui/frame/formatted_text.hpp"
#include "ui/frame/images.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/servicemanager/server_archive.hpp"
#include "ui/servicemanager/server_settings_dialog.hpp"
#include "ui/servicemanager/status_text.hpp"

#include <QApplication>
#include <QPointer>

namespace tunvex::servicemanager {

namespace {

// The field names match those added in the constructor. The cline row holding the save-password
// box is hidden after layout.
constexpr std::string_view content =
    "<vertical margin=[25,35,25,35] \n\t\t\t\t<weight=25\n\t\t\t\t<weight=80 margin=[1] aline1><status><weight=80 "
    "margin=[0] dline1><dline2>\n\t\t\t\t>\n\t\t\t\t<>\n\t\t\t\t<weight=25\n\t\t\t\t<weight=80 margin=[0] "
    "flowlab><flowstatus><weight=80 margin=[0] runtimelab><runtime>\n\t\t\t\t>\n\t\t\t\t<>\n\t\t\t\t<weight=25 "
    "cline\n\t\t\t\t<weight=160 margin=[3] cline1>\n\t\t\t\t>\n\t\t\t\t<weight=8>\n\t\t\t\t<weight=25\n\t\t\t\t<"
    "weight=70 setbtn><margin=[0,0,0,8] weight=70 stopbtn><margin=[0,0,0,8] weight=70 startbtn><margin=[0,0,0,8] "
    "weight=70 restartbtn><><weight=60 bline2>\n\t\t\t\t>\n\t\t\t\t>";

constexpr std::string_view running_text = "<color=green size=14>运行中</>";
constexpr std::string_view not_running_text = "<color=red size=14>未运行</>";
constexpr std::string_view stopped_text = "<color=green size=14>已停止</>";

QLabel* formatted_label(QWidget* parent, std::string_view text)
{
    auto* label = new QLabel(parent);
    label->setText(to_qstring(formatted_to_rich_text(text)));
    return label;
}

void set_formatted(QLabel& label, std::string_view text) { label.setText(to_qstring(formatted_to_rich_text(text))); }

// Formatted text with the upload and download arrow images, each followed by its rate from
// format_rate.
std::string flow_text(double upload, double download)
{
    return "<image=\"" + image_path("upload.png") + "\" size=(10,20)  bottom> <size=12>" + format_rate(upload) +
           "</>   <image=\"" + image_path("download.png") + "\" size=(10,20) bottom> <size=12>" +
           format_rate(download) + "</>";
}

}  // namespace

service_control_window::service_control_window(service_manager_context& context)
    : blueform(nullptr, size, "Tunvex"),
      context_(context),
      status_(new QLabel(this)),
      online_(new QLabel(this)),
      flow_(new QLabel(this)),
      runtime_(new QLabel(this)),
      save_password_(new QCheckBox("保存密码", this)),
      settings_(new QPushButton("系统设置", this)),
      stop_(new QPushButton("停止服务", this)),
      start_(new QPushButton("启动服务", this)),
      close_(new QPushButton("关闭", this))
{
    setObjectName("service_control_window");
    context_.sink.set_fixed_target(this);
    // The window gets relay replies until the settings dialog takes them over.
    context_.sink.set_reply_receiver(this);
    context_.sink.set_last_code(0);

    auto& p = layout_object();
    p.add("aline1", formatted_label(this, "<size=12>服务状态:</>"));
    p.add("status", status_);
    p.add("dline1", formatted_label(this, "<size=12>在线设备:</>"));
    p.add("dline2", online_);
    p.add("flowlab", formatted_label(this, "<size=12>网络流量:</>"));
    p.add("flowstatus", flow_);
    p.add("runtimelab", formatted_label(this, "<size=12>运行时间:</>"));
    p.add("runtime", runtime_);
    p.add("cline1", save_password_);
    p.add("setbtn", settings_);
    p.add("stopbtn", stop_);
    p.add("startbtn", start_);
    p.add("bline2", close_);
    layout(content);
    // Hides the cline row, so the save-password box does not show.
    p.field_display("cline", false);

    // Nothing is known of the relay until the engine has tried it.
    stop_->setEnabled(false);
    start_->setEnabled(true);
    refresh_display();

    connect(start_, &QPushButton::clicked, this, [this] { start_pressed(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop_pressed(); });
    connect(settings_, &QPushButton::clicked, this, [this] { open_server_settings(*this); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

service_control_window::~service_control_window() = default;

void service_control_window::show_state(int state)
{
    // refresh_display and the settings dialog read display_state_. Start stays enabled in every
    // state except running.
    display_state_ = state;
    set_formatted(*status_, state == 1 ? running_text : state == 2 ? stopped_text : not_running_text);
    stop_->setEnabled(state == 1);
    start_->setEnabled(state != 1);
}

void service_control_window::refresh_display()
{
    const StatusTracker tracker = context_.monitor.tracker();
    const ServerStatus& s = tracker.status();
    // Status replies only switch between running and stopped; leaving state 0 needs a
    // relay_connected notification.
    if (display_state_ == 1 && s.stopped)
        show_state(2);
    else if (display_state_ == 2 && !s.stopped)
        show_state(1);
    set_formatted(*online_, "<size=14>" + std::to_string(s.online) + "</>");
    set_formatted(*flow_, flow_text(tracker.upload_rate(), tracker.download_rate()));
    // This keeps a start time after the relay's clock from wrapping the unsigned difference.
    // Example: start 1000, now 4600 gives 3600 s.
    const std::uint64_t running = s.current_time > s.start_time ? s.current_time - s.start_time : 0;
    set_formatted(*runtime_, "<size=14>" + format_duration(running) + "</>");
}

void service_control_window::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return blueform::customEvent(event);
    switch (static_cast<notification_event*>(event)->code()) {
    case protocol::Notification::relay_connected:
        show_state(1);
        break;
    case protocol::Notification::relay_lost:
        show_state(0);
        break;
    case protocol::Notification::server_status:
        refresh_display();
        break;
    case protocol::Notification::server_stopped:
        show_state(2);
        break;
    default:
        break;
    }
}

void service_control_window::start_pressed()
{
    start_->setEnabled(false);
    QPointer<service_control_window> self(this);
    // A success needs nothing here: the running display comes from the engine's notifications.
    context_.installer.start_server([self](ServiceResult result) {
        if (result.ok)
            return;
        // May run on a thread of the platform layer: the window is looked at
        // only on the UI thread, where it may have gone meanwhile.
        QMetaObject::invokeMethod(
            qApp,
            [self, message = std::move(result.message)] {
                if (!self)
                    return;
                // Start is enabled again only if the relay has not meanwhile been reported
                // running.
                if (self->display_state() != 1)
                    self->start_button().setEnabled(true);
                show_message(self, message);
            },
            Qt::QueuedConnection);
    });
    // The engine tries again at once instead of after its usual wait.
    context_.record.hostport = context_.monitor.relay_port();
    context_.engine.restart_engine(context_.record);
}

void service_control_window::stop_pressed()
{
    if (!ask_yes_no(this, confirm_title, "确认要停止服务吗？"))
        return;
    // Stop stays disabled until a notification changes the state; server_stopped follows the
    // relay's confirmation.
    stop_->setEnabled(false);
    context_.engine.post_command(protocol::encode_query(protocol::QueryWord::exit));
}

void service_control_window::registration_done(bool wanted, const ServiceResult& result)
{
    // The pending mark is cleared only when this result is for the wanted state it holds, so a
    // late result for an older request leaves a newer one pending.
    if (registration_pending_ == wanted)
        registration_pending_.reset();
    // installservice changes only on success; it reaches server.xml when the window closes.
    if (result.ok)
        context_.record.installservice = wanted;
    else
        show_message(this, result.message);
}

void service_control_window::done(int result)
{
    // saved_ keeps a second done call from saving, or showing the error, again.
    if (!saved_) {
        saved_ = true;
        // The port a setcfg moved the relay to is saved with the record.
        context_.record.hostport = context_.monitor.relay_port();
        if (auto saved = save_server_archive(context_.record, context_.archive_folder); !saved.ok)
            show_message(this, saved.message);
    }
    blueform::done(result);
}

}  // namespace tunvex::servicemanager
