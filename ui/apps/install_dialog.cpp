/*
 * Decides whether a package tool can install an application and runs it behind a small status
 * dialog. find_system_installer maps the name to a package through the table and needs pkcon on
 * the path. install_application shows a notice when that fails, otherwise opens the dialog, whose
 * constructor starts the tool; finished shows the result once the tool's status has been posted
 * back to the UI thread.
 */
#include "ui/apps/install_dialog.hpp"

#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"
#include "ui/updates/message_window_layout.hpp"

#include <QApplication>
#include <QPointer>
#include <QTimer>

namespace tunvex {
namespace {

// Debian's package of each application; WinSCP has none.
struct application_package {
    const char* application;
    const char* package;
};
// Only names in this table can be installed; any other, such as "winscp", gets nullopt.
constexpr application_package packages[] = {
    {"putty", "putty"},
};

}  // namespace

std::optional<system_installer> find_system_installer(Platform& platform, const std::string& application)
{
    for (const auto& known : packages) {
        if (application != known.application)
            continue;
        // A known package still needs the tool; without it the answer is nullopt, as for an
        // unknown name.
        auto tool = platform.find_program("pkcon");
        if (!tool)
            return std::nullopt;
        return system_installer{known.package, {*tool, "install", "--noninteractive", known.package}};
    }
    return std::nullopt;
}

std::string cannot_install_text(const std::string& application)
{
    return "当前系统无法自动安装应用\"" + application + "\"，请手动安装后选择应用程序路径！！！";
}

install_dialog::install_dialog(Platform& platform, const system_installer& installer, installer_timings timings)
    : blueform(nullptr, QSize(360, 200), "安装软件"),
      timings_(timings),
      status_(new QLabel(to_qstring("正在安装" + installer.package + "..."), this)),
      close_(new QPushButton("关闭", this))
{
    status_->setAlignment(Qt::AlignCenter);
    layout_object().add("aline2", status_);
    layout_object().add("bline2", close_);
    layout(message_window_layout);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);

    // The tool ends on a thread of the platform layer; its status comes to
    // the UI thread, where a dialog closed meanwhile is no longer touched.
    QPointer<install_dialog> self(this);
    const bool started = platform.run_tool(installer.command, [self](int status) {
        QMetaObject::invokeMethod(
            qApp, [self, status] {
                if (self)
                    self->finished(status);
            },
            Qt::QueuedConnection);
    });
    // A tool that did not start is reported as status -1 from the event loop, after exec has
    // opened the dialog, so the failure text shows in it.
    if (!started)
        QTimer::singleShot(0, this, [this] { finished(-1); });
}

void install_dialog::finished(int status)
{
    // Any nonzero status, -1 included, leaves the dialog open with the failure text until the user
    // closes it.
    if (status != 0) {
        status_->setText("安装失败，请手动安装后选择应用程序路径。");
        return;
    }
    status_->setText("安装完成.");
    // On success the dialog closes itself after timings_.closing.
    QTimer::singleShot(timings_.closing, this, &QDialog::close);
}

void install_application(Platform& platform, const std::string& application, installer_timings timings)
{
    auto installer = find_system_installer(platform, application);
    if (!installer) {
        show_notice(cannot_install_text(application));
        return;
    }
    install_dialog dialog(platform, *installer, timings);
    dialog.exec();
}

}  // namespace tunvex
