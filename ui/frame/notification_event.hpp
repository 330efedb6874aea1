// The event that carries an engine notification to a widget on the UI
// thread: the code (96000..96031) and its 16-bit key, (code − 30366) mod 65536.
#pragma once

#include <QEvent>

namespace tunvex {

class notification_event : public QEvent {
public:
    explicit notification_event(int code);

    static QEvent::Type event_type();

    int code() const { return code_; }
    int key() const { return key_; }

private:
    int code_;
    int key_;
};

}  // namespace tunvex
