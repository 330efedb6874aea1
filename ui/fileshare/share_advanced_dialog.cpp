/*
 * Builds the advanced share settings dialog. Check boxes and number boxes are filled from the
 * record, placed by name into the layout, and written back only by store. store checks the port
 * and the upload limit first, shows a hint beside each bad one, and keeps the dialog open until
 * both pass. Cancel rejects without touching the record.
 */
#include "ui/fileshare/share_advanced_dialog.hpp"

#include "ui/fileshare/typed_number.hpp"
#include "ui/frame/qt_text.hpp"

#include <limits>

namespace tunvex {
namespace {

// The cell names here, such as useportinput and maxwritehint, match the names the constructor adds
// widgets under.
constexpr std::string_view content =
    "<vertical margin=[15,15,15,15]\n"
    "            <weight=25\n"
    "            <margin=[3] initstart>\n"
    "            >\n"
    "            <weight=10>\n"
    "            <weight=25\n"
    "            <margin=[3] autoaddport>\n"
    "            >\n"
    "            <weight=10>\n"
    "            <weight=25\n"
    "            <weight=60 margin=[3] useportlab>\n"
    "                <weight=60 margin=[0] useportinput><margin=[3,0,0,5] useporthint>\n"
    "            >\n"
    "            <weight=25\n"
    "            <margin=[3] writeallowlab>\n"
    "            >\n"
    "            <weight=25\n"
    "            <margin=[3] deleteallowlab>\n"
    "            >\n"
    "            <weight=10>\n"
    "            <weight=25\n"
    "            <weight=60 margin=[3] maxwritelab>\n"
    "                <weight=60 margin=[0] maxwriteinput><margin=[3,0,0,5] maxwritehint>\n"
    "            >\n"
    "            <weight=10>\n"
    "            <weight=25\n"
    "            <><weight=60 ok><weight=5><weight=60 cancel>\n"
    "               >\n"
    "\n"
    "            >";

// A typed value inside [low, high], or none: a port of 0 would make the
// share listen on a random port, and a limit of 0 or less refuses every upload.
std::optional<std::int32_t> typed_in_range(const QLineEdit& box, std::int64_t low, std::int64_t high)
{
    // Trailing text is ignored, and huge numbers saturate and then fail the high bound. For
    // example, 8600abc reads as 8600, and -5 fails a low bound of 1.
    const auto value = leading_integer(to_utf8(box.text()));
    if (!value || *value < low || *value > high)
        return std::nullopt;
    // Both callers pass a high bound no larger than the int32 maximum, so the cast keeps the value
    // unchanged.
    return static_cast<std::int32_t>(*value);
}

}  // namespace

share_advanced_dialog::share_advanced_dialog(QWidget* owner, tunvexservice::ForwardInfo& record)
    : blueform(owner, size, "共享高级设置"),
      record_(record),
      start_at_launch_(new QCheckBox("程序启动时启动共享服务", this)),
      announce_port_(new QCheckBox("自动添加到端口转发", this)),
      write_(new QCheckBox("允许写入文件和目录", this)),
      delete_(new QCheckBox("允许删除文件和目录", this)),
      port_(new QLineEdit(QString::number(record.webdavport), this)),
      limit_(new QLineEdit(QString::number(record.maxallowwebdavwrite), this)),
      port_hint_(new QLabel(port_hint_text, this)),
      limit_hint_(new QLabel(limit_hint_text, this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this))
{
    announce_port_->setChecked(record.enableaddwebdav);
    start_at_launch_->setChecked(record.enablewebdav);
    write_->setChecked(record.enablewebdavwrite);
    delete_->setChecked(record.enablewebdavdel);

    auto& p = layout_object();
    p.add("initstart", start_at_launch_);
    p.add("autoaddport", announce_port_);
    p.add("useportlab", new QLabel("监听端口:", this));
    p.add("useportinput", port_);
    p.add("useporthint", port_hint_);
    p.add("writeallowlab", write_);
    p.add("deleteallowlab", delete_);
    p.add("maxwritelab", new QLabel("上传限制:", this));
    p.add("maxwriteinput", limit_);
    p.add("maxwritehint", limit_hint_);
    p.add("ok", ok_);
    p.add("cancel", cancel_);
    layout(content);

    connect(ok_, &QPushButton::clicked, this, [this] { store(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

share_advanced_dialog::~share_advanced_dialog() = default;

void share_advanced_dialog::store()
{
    // A port must be 1 to 65535. For example, 70000 and 0 both fail and switch the hint to
    // bad_port_text.
    const auto port = typed_in_range(*port_, 1, 65535);
    // The limit must be at least 1 and fit in an int32, so 0 fails, and so does any text that
    // saturates in leading_integer.
    const auto limit = typed_in_range(*limit_, 1, std::numeric_limits<std::int32_t>::max());
    // Nothing is stored until both numbers are usable; the hints say which is not.
    port_hint_->setText(port ? port_hint_text : bad_port_text);
    // A valid value resets its hint, so an earlier error message disappears on the next try.
    limit_hint_->setText(limit ? limit_hint_text : bad_limit_text);
    if (!port || !limit)
        return;
    // All six fields are written together and only after both checks pass; accept then ends exec.
    record_.webdavport = *port;
    record_.enablewebdav = start_at_launch_->isChecked();
    record_.maxallowwebdavwrite = *limit;
    record_.enablewebdavwrite = write_->isChecked();
    record_.enablewebdavdel = delete_->isChecked();
    record_.enableaddwebdav = announce_port_->isChecked();
    accept();
}

}  // namespace tunvex
