/*
 * Finishes leaving a group: it clears both group IDs, tells the engine, and restarts it.
 * late_group_exit is a parentless widget that waits for a group_left notification to finish the
 * exit, or deletes itself when its patience timer runs out.
 */
#include "ui/forwarding/group_exit.hpp"

#include "ui/frame/notification_event.hpp"

namespace tunvex {

void complete_group_exit(client_context& context)
{
    auto& data = context.data;
    data.fwdata.groupid.clear();
    data.joingroup.id.clear();
    context.engine.set_joined_group(data.joingroup);
    context.engine.restart_engine(data.fwdata);
}

late_group_exit::late_group_exit(client_context& context, std::chrono::milliseconds patience)
    : QWidget(nullptr), context_(context)
{
    // Notification events for this receiver arrive in customEvent.
    context_.sink.set_reply_receiver(this);
    patience_.setSingleShot(true);
    connect(&patience_, &QTimer::timeout, this, &QObject::deleteLater);
    patience_.start(patience);
}

void late_group_exit::customEvent(QEvent* event)
{
    if (event->type() != notification_event::event_type())
        return QWidget::customEvent(event);
    // Other notification codes are ignored, and the widget keeps waiting.
    if (static_cast<notification_event*>(event)->code() != protocol::Notification::group_left)
        return;
    complete_group_exit(context_);
    patience_.stop();
    deleteLater();
}

}  // namespace tunvex
