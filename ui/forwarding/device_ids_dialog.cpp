/*
 * Builds the device ID entry dialog from a label, a multi-line box and two buttons placed by name.
 * OK copies the text into result_ before accepting, and ask_device_ids runs the dialog modally and
 * returns that text.
 */
#include "ui/forwarding/device_ids_dialog.hpp"

#include "ui/frame/qt_text.hpp"

#include <QLabel>

namespace tunvex {
namespace {

constexpr std::string_view content =
    "<vertical margin=[15,15,15,15] <weight=15>\n\t\t\t\t<weight=25\n\t\t\t\t\t<weight=100% aline1>\n\t\t\t\t\t>\n"
    "\t\t\t\t<bline1>\n\t\t\t\t<weight=15>\n\t\t\t\t<gline weight=25\n\t\t\t\t\t<><weight=50 gline1><weight=10>"
    "<weight=50 gline2>\n\t\t\t\t\t>>\n\t\t\t ";

}  // namespace

device_ids_dialog::device_ids_dialog(QWidget* owner)
    : blueform(owner, size, "设备添加"),
      text_(new QPlainTextEdit(this)),
      ok_(new QPushButton("确定", this)),
      cancel_(new QPushButton("取消", this))
{
    auto& p = layout_object();
    p.add("aline1", new QLabel("输入设备ID:(每行输入1个)", this));
    p.add("bline1", text_);
    p.add("gline1", ok_);
    p.add("gline2", cancel_);
    layout(content);

    connect(ok_, &QPushButton::clicked, this, [this] {
        // The text is copied whole; splitting it into lines is left to the caller.
        result_ = to_utf8(text_->toPlainText());
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

std::string ask_device_ids(QWidget* owner)
{
    device_ids_dialog dialog(owner);
    dialog.exec();
    // After cancel or the close button, result_ was never set, so an empty string is returned.
    return dialog.result();
}

}  // namespace tunvex
