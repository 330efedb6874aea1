/*
 * Moves notifications onto the UI thread: notify() and show_notice() post a routed_event to the
 * router, which is created with the sink on the UI thread, and the router's event() later calls
 * deliver() or the presenter there. notify() drops a code whose slot is empty before posting.
 * deliver() reads the slot again under the mutex, since the slot may change while the event waits.
 * The two widget slots are shared between threads and touched only under mutex_; last_code_ is
 * atomic and needs no lock.
 */
#include "ui/frame/qt_notification_sink.hpp"

#include "ui/frame/message_boxes.hpp"
#include "ui/frame/notification_event.hpp"

#include <QCoreApplication>

#include <optional>
#include <ostream>

namespace tunvex {

namespace {

// Posted from any thread to the router; carries either a code or a notice.
class routed_event : public QEvent {
public:
    // Registered once, on the first call; the function-local static keeps that first call safe
    // from any thread.
    static QEvent::Type event_type()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    explicit routed_event(protocol::Notification code) : QEvent(event_type()), code(code) {}
    explicit routed_event(std::string text) : QEvent(event_type()), notice(std::move(text)) {}

    std::optional<protocol::Notification> code;  // none: a notice
    std::string notice;
};

}  // namespace

// Lives on the UI thread; turns posted events into calls there.
class qt_notification_sink::router : public QObject {
public:
    explicit router(qt_notification_sink& sink) : sink_(sink) {}

    bool event(QEvent* e) override
    {
        if (e->type() != routed_event::event_type())
            return QObject::event(e);
        auto* r = static_cast<routed_event*>(e);
        if (r->code)
            sink_.deliver(*r->code);
        else
            sink_.present_(r->notice);
        return true;
    }

private:
    qt_notification_sink& sink_;
};

// An empty presenter is replaced by one that calls tunvex::show_notice, so present_ can always be
// called.
qt_notification_sink::qt_notification_sink(std::ostream& diagnostics, notice_presenter present)
    : diagnostics_(diagnostics),
      present_(present ? std::move(present) : [](const std::string& text) { tunvex::show_notice(text); }),
      router_(std::make_unique<router>(*this))
{
}

qt_notification_sink::~qt_notification_sink() = default;

void qt_notification_sink::set_fixed_target(QWidget* target)
{
    std::lock_guard lock(mutex_);
    fixed_target_ = target;
}

QWidget* qt_notification_sink::set_reply_receiver(QWidget* receiver)
{
    std::lock_guard lock(mutex_);
    QWidget* previous = reply_receiver_.data();
    reply_receiver_ = receiver;
    return previous;
}

QWidget* qt_notification_sink::reply_receiver() const
{
    std::lock_guard lock(mutex_);
    return reply_receiver_.data();
}

void qt_notification_sink::notify(protocol::Notification code)
{
    {
        std::lock_guard lock(mutex_);
        // A fixed-target code with no target is reported as "skip refresh" while the lock is held,
        // which also serializes writes to diagnostics_.
        if (protocol::is_fixed_target(code)) {
            if (fixed_target_.isNull()) {
                diagnostics_ << "skip refresh" << std::endl;
                return;
            }
        } else if (reply_receiver_.isNull()) {
            return;
        }
    }
    // Posting happens outside the lock; Qt's event queue takes ownership of the new event and
    // deletes it after router::event runs.
    QCoreApplication::postEvent(router_.get(), new routed_event(code));
}

void qt_notification_sink::show_notice(const std::string& text)
{
    QCoreApplication::postEvent(router_.get(), new routed_event(text));
}

void qt_notification_sink::deliver(protocol::Notification code)
{
    QWidget* target = nullptr;
    {
        std::lock_guard lock(mutex_);
        target = protocol::is_fixed_target(code) ? fixed_target_.data() : reply_receiver_.data();
    }
    // The slot may have emptied while the event waited; then the code is dropped.
    if (!target)
        return;
    // Stored before sendEvent, which runs the target's handler synchronously, so that handler
    // already sees this code in last_code().
    last_code_.store(protocol::code_of(code));
    notification_event e(code);
    QCoreApplication::sendEvent(target, &e);
}

}  // namespace tunvex
