// How worker threads hand results to a window: each result is posted as an
// event to a receiver on the GUI thread, and runs there. Once the window
// closes the mailbox, later results are dropped, never applied to a window
// that is gone.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace tunvex::portal {

class ui_mailbox {
public:
    // Creates the receiver as a child of owner (GUI thread).
    static std::shared_ptr<ui_mailbox> create(QObject& owner);

    // From any thread: runs work on the GUI thread, unless closed by then.
    void post(std::function<void()> work);
    // GUI thread, while the owner is being destroyed.
    void close();

private:
    explicit ui_mailbox(QObject* receiver) : receiver_(receiver) {}

    std::mutex mutex_;
    QObject* receiver_;  // null once closed
};

}  // namespace tunvex::portal
