#include "ui/apps/install_dialog.hpp"

#include "ui/frame/qt_text.hpp"

#include <QTimer>

namespace tunvex {
namespace {

constexpr const char* dialog_layout =
    "<vertical margin=[15,15,15,15]\n\t\t\t<>\n\t\t\t<weight=25\n\t\t\t\t<aline2>\n\t\t\t\t>\n\t\t\t<>\n"
    "\t\t\t<weight=8>\n\t\t\t<weight=25\n\t\t\t<><weight=60 bline1><weight=5><weight=60 bline2>\n\t\t\t>\n\t\t\t>";

constexpr shipped_installer installers[] = {
    {"winscp", "./download/3gwkj8uy0d", ".exe"},
    {"putty", "./download/z0s0cq8vsb", ".msi"},
};

}  // namespace

std::optional<shipped_installer> find_installer(const std::string& name)
{
    for (const auto& installer : installers)
        if (name == installer.name)
            return installer;
    return std::nullopt;
}

std::optional<std::string> start_installer(Platform& platform, const shipped_installer& installer)
{
    // The new file is named after the installer: "win..." or "put...".
    auto copy = platform.make_temp_file(std::string(installer.name).substr(0, 3), installer.extension);
    if (!copy || !platform.copy_file(installer.file, *copy) || !platform.shell_open(*copy, ShowState::shown))
        return std::nullopt;
    return copy;
}

install_dialog::install_dialog(Platform& platform, std::string name, installer_timings timings)
    : blueform(nullptr, QSize(360, 200), "安装软件"),
      platform_(platform),
      name_(std::move(name)),
      status_(new QLabel("正在下载解压...", this)),
      close_(new QPushButton("关闭", this))
{
    status_->setAlignment(Qt::AlignCenter);
    layout_object().add("aline2", status_);
    layout_object().add("bline2", close_);
    layout(dialog_layout);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    auto installing_at = timings.unpacking + timings.installing;
    QTimer::singleShot(timings.unpacking, this, [this] { status_->setText("解压完毕..."); });
    QTimer::singleShot(installing_at, this, [this] {
        status_->setText("安装中...");
        install();
    });
    QTimer::singleShot(installing_at + timings.closing, this, &QDialog::close);
}

void install_dialog::install()
{
    if (auto installer = find_installer(name_))
        start_installer(platform_, *installer);
}

void install_application(Platform& platform, const std::string& name, installer_timings timings)
{
    install_dialog dialog(platform, name, timings);
    dialog.exec();
}

}  // namespace tunvex
