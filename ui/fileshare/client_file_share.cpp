/*
 * Wires the folder share into the client. The engine's status query reads the share, a failed
 * start is written to diagnostics, and the constructor starts the share when the record enables it
 * and names a folder.
 */
#include "ui/fileshare/client_file_share.hpp"

#include "ui/fileshare/file_share_dialog.hpp"
#include "ui/frame/qt_text.hpp"

#include <QPointer>

#include <ostream>

namespace tunvex {

client_file_share::client_file_share(client_context& context, Platform& platform, std::ostream& diagnostics)
    : context_(context), platform_(platform), switch_(share_, context.engine)
{
    // The lambda captures this, so the engine may only call it while this object lives.
    context_.engine.set_file_share_status([this] { return share_.file_share_running(); });
    QObject::connect(&switch_, &share_switch::finished, &switch_, [&diagnostics](const QString& failure) {
        if (!failure.isEmpty())
            diagnostics << "file share: " << to_utf8(failure) << std::endl;
    });
    const auto& record = context_.data.fwdata;
    // An enabled share with an empty folder is not started, and nothing is reported for it.
    if (record.enablewebdav && !record.webdavfolder.empty())
        switch_.start(fileshare::share_settings_from(record));
}

client_file_share::~client_file_share() = default;

std::function<void()> client_file_share::settings_action(QWidget* owner)
{
    return [this, owner = QPointer<QWidget>(owner)] {
        show_file_share_dialog(owner, context_, switch_, platform_);
    };
}

}  // namespace tunvex
