/*
 * Builds the share settings dialog by adding widgets under names that the layout string places,
 * then routes each button to a handler. Start and stop go through share_switch. Its finished
 * signal redraws the status through on_switched, and show_status also runs right after each click
 * so the buttons reflect the busy state at once. The folder text is normalised into the record
 * before a start and when a folder is picked. Folder and settings changes are refused while the
 * share runs or is switching.
 */
#include "ui/fileshare/file_share_dialog.hpp"

#include "ui/fileshare/folder_text.hpp"
#include "ui/fileshare/share_advanced_dialog.hpp"
#include "ui/frame/formatted_text.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"

#include <QDir>
#include <QFileDialog>

namespace tunvex {
namespace {

// The cell names here, such as statuslab, folderinput and cancel, are the names the constructor
// adds widgets under.
constexpr std::string_view content =
    "<vertical margin=[15,15,15,15]\n"
    "            <weight=25\n"
    "            <weight=70 margin=[3] statuslab><margin=[0] weight=80 statuslab2><weight=40 startbtn><weight=40 stopbtn>\n"
    "            >\n"
    "            <weight=10>\n"
    "            <weight=25\n"
    "            <weight=70 margin=[3] folderlab><margin=[0] folderinput><weight=5>\n"
    "            >\n"
    "            <weight=6>\n"
    "            <weight=25 <weight=70><weight=70 margin=[0,0,0,0] folderselbtn><weight=10><weight=70 margin=[0,0,0,0] folderchangebtn>>\n"
    "            <weight=10>\n"
    "            <weight=25 <weight=70><weight=70 margin=[3] setbtn>            >\n"
    "            <weight=10>\n"
    "            <weight=35         <weight=5><margin=[3] hint>            >\n"
    "            <weight=10>\n"
    "            <weight=25\n"
    "            <><weight=60 bline1><weight=5><weight=60 cancel>\n"
    "            >\n"
    "        >";

constexpr const char* hint_text = "提示:文件共享后，使用webdav客户端(winscp)进行连接";
constexpr const char* no_folder_text = "请先选择要共享的文件夹";
constexpr const char* start_failed_text = "文件共享未能启动：";
constexpr const char* folder_refused_text = "请停止服务后再更改目录！！！";
constexpr const char* settings_refused_text = "请停止服务后再更改设置！！！";

}  // namespace

file_share_dialog::file_share_dialog(QWidget* owner, client_context& context, share_switch& share,
                                     Platform& platform)
    : blueform(owner, size, "文件共享设置"),
      context_(context),
      share_(share),
      platform_(platform),
      status_(new QLabel(this)),
      folder_(new QLineEdit(shown_folder_text(context.data.fwdata.webdavfolder), this)),
      start_(new QPushButton("启动", this)),
      stop_(new QPushButton("停止", this)),
      browse_(new QPushButton("浏览文件夹", this)),
      change_(new QPushButton("更改文件夹", this)),
      advanced_(new QPushButton("高级设置", this)),
      close_(new QPushButton("关闭", this))
{
    status_->setTextFormat(Qt::RichText);
    auto& p = layout_object();
    p.add("statuslab", new QLabel("服务状态:", this));
    p.add("statuslab2", status_);
    p.add("startbtn", start_);
    p.add("stopbtn", stop_);
    p.add("folderlab", new QLabel("文件路径:", this));
    p.add("folderinput", folder_);
    p.add("folderselbtn", browse_);
    p.add("folderchangebtn", change_);
    p.add("setbtn", advanced_);
    auto* hint = new QLabel(hint_text, this);
    hint->setWordWrap(true);
    p.add("hint", hint);
    p.add("cancel", close_);
    layout(content);

    connect(start_, &QPushButton::clicked, this, [this] { start_share(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop_share(); });
    connect(browse_, &QPushButton::clicked, this, [this] { browse_folder(); });
    connect(change_, &QPushButton::clicked, this, [this] { change_folder(); });
    connect(advanced_, &QPushButton::clicked, this, [this] { open_advanced(); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // This is the context object, so the connection ends when the dialog is destroyed, while the
    // switch, which outlives the dialog, keeps working.
    connect(&share_, &share_switch::finished, this, [this](const QString& failure) { on_switched(failure); });
    // The share may already be running or switching when the dialog opens, so the first status is
    // read now rather than waiting for a signal.
    show_status();
}

file_share_dialog::~file_share_dialog() = default;

bool file_share_dialog::share_active() const
{
    return share_.running() || share_.busy();
}

void file_share_dialog::show_status()
{
    const bool running = share_.running();
    status_->setText(to_qstring(formatted_to_rich_text(running ? running_text : stopped_text)));
    // Which button is visible follows the last finished switch, not the busy state: during a start
    // the start button stays visible but disabled.
    start_->setVisible(!running);
    stop_->setVisible(running);
    // While a start or stop is on its way, neither can be pressed again.
    start_->setEnabled(!share_.busy());
    stop_->setEnabled(!share_.busy());
    // The folder box is locked while the share runs or is switching, matching the refusals in
    // change_folder and open_advanced.
    folder_->setEnabled(!share_active());
    layout_object().collocate();
}

void file_share_dialog::start_share()
{
    // Returning here keeps a click during a switch from overwriting the record's folder with the
    // box text.
    if (share_active())
        return;
    auto& record = context_.data.fwdata;
    // The box text is stored before the empty check, so an empty box clears the record's folder.
    // For example, C:\data is stored as C:/data/.
    record.webdavfolder = stored_folder_text(to_utf8(folder_->text()));
    if (record.webdavfolder.empty()) {
        show_message(this, no_folder_text);
        return;
    }
    // Only queues the start; the outcome arrives later through on_switched.
    share_.start(fileshare::share_settings_from(record));
    show_status();
}

void file_share_dialog::stop_share()
{
    // There is no guard here: share_switch::stop returns false while busy or stopped, and the
    // redraw then shows the same state.
    share_.stop();
    show_status();
}

void file_share_dialog::on_switched(const QString& failure)
{
    show_status();
    // The failure text is empty after a stop and after a successful start, so only a failed start
    // shows a message.
    if (!failure.isEmpty())
        show_message(this, start_failed_text + to_utf8(failure));
}

void file_share_dialog::browse_folder()
{
    // The stored folder, not the box's text; with none, the file manager's usual place.
    const std::string& folder = context_.data.fwdata.webdavfolder;
    platform_.shell_open(folder.empty() ? to_utf8(QDir::homePath()) : folder, ShowState::shown);
}

void file_share_dialog::change_folder()
{
    if (share_active()) {
        show_message(this, folder_refused_text);
        return;
    }
    // A cancelled picker returns an empty string, which leaves the record and the box unchanged.
    const QString picked = QFileDialog::getExistingDirectory(nullptr, QString(), QString());
    if (picked.isEmpty())
        return;
    context_.data.fwdata.webdavfolder = stored_folder_text(to_utf8(picked));
    // The box is refilled from the stored form, so it shows native separators with a final
    // separator added.
    folder_->setText(shown_folder_text(context_.data.fwdata.webdavfolder));
}

void file_share_dialog::open_advanced()
{
    if (share_active()) {
        show_message(this, settings_refused_text);
        return;
    }
    // The advanced dialog edits the record in place, and only when its OK is accepted.
    share_advanced_dialog advanced(this, context_.data.fwdata);
    advanced.exec();
}

void show_file_share_dialog(QWidget* owner, client_context& context, share_switch& share, Platform& platform)
{
    file_share_dialog dialog(owner, context, share, platform);
    dialog.exec();
}

}  // namespace tunvex
