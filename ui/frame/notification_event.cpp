#include "ui/frame/notification_event.hpp"

namespace tunvex {

QEvent::Type notification_event::event_type()
{
    // The type is registered once, on the first call, so every notification_event shares one type
    // id.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

notification_event::notification_event(protocol::Notification code)
    : QEvent(event_type()), code_(code), key_(protocol::notification_key(code))
{
}

}  // namespace tunvex
