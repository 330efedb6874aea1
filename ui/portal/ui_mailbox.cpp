/*
 * Lets worker threads run code on the GUI thread. Each posted function is wrapped in a custom Qt
 * event and delivered to a receiver owned by the window, whose handler calls it. A mutex orders
 * post against close, so nothing new is queued once close has run.
 */
#include "ui/portal/ui_mailbox.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace tunvex::portal {
namespace {

const QEvent::Type work_event_type = static_cast<QEvent::Type>(QEvent::registerEventType());

class work_event : public QEvent {
public:
    explicit work_event(std::function<void()> work) : QEvent(work_event_type), work(std::move(work)) {}
    std::function<void()> work;
};

class receiver : public QObject {
public:
    using QObject::QObject;

    bool event(QEvent* e) override
    {
        if (e->type() != work_event_type)
            return QObject::event(e);
        static_cast<work_event*>(e)->work();
        return true;
    }
};

}  // namespace

std::shared_ptr<ui_mailbox> ui_mailbox::create(QObject& owner)
{
    // The private constructor rules out make_shared. The receiver is deleted with its owner, not
    // by the mailbox.
    return std::shared_ptr<ui_mailbox>(new ui_mailbox(new receiver(&owner)));
}

void ui_mailbox::post(std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    // Qt drops events still queued for an object when it is destroyed.
    if (receiver_)
        QCoreApplication::postEvent(receiver_, new work_event(std::move(work)));
}

void ui_mailbox::close()
{
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

}  // namespace tunvex::portal
