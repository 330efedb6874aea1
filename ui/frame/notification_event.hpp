// The event that carries an engine notification to a widget on the UI
// thread: the code and its 16-bit key.
#pragma once

#include "protocol/notification.hpp"

#include <QEvent>

namespace tunvex {

class notification_event : public QEvent {
public:
    explicit notification_event(protocol::Notification code);

    static QEvent::Type event_type();

    protocol::Notification code() const { return code_; }
    int key() const { return key_; }

private:
    protocol::Notification code_;
    int key_;
};

}  // namespace tunvex
