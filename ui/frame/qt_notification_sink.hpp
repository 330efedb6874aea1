// The engine's way into the Qt user interface. notify() and show_notice() may
// be called from any thread and never block: they post an event to a router
// object on the UI thread, which hands a notification_event to the fixed
// target (the codes protocol::is_fixed_target names) or to the reply receiver.
// Targets are held as QPointer, so a closed dialog is never touched.
#pragma once

#include "engine/notification_sink.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace tunvex {

class qt_notification_sink : public NotificationSink {
public:
    using notice_presenter = std::function<void(const std::string& text)>;

    // Create on the UI thread. Notices are shown by present (show_notice by
    // default); "skip refresh" goes to diagnostics.
    explicit qt_notification_sink(std::ostream& diagnostics, notice_presenter present = {});
    ~qt_notification_sink() override;

    qt_notification_sink(const qt_notification_sink&) = delete;
    qt_notification_sink& operator=(const qt_notification_sink&) = delete;

    void set_fixed_target(QWidget* target);
    // The reply receiver slot. set_reply_receiver returns the previous holder
    // so that a closing dialog can give the slot back.
    QWidget* set_reply_receiver(QWidget* receiver);
    QWidget* reply_receiver() const;

    // The code of the last notification handed to a widget; dialogs set it to
    // 0 when they send a command.
    int last_code() const { return last_code_.load(); }
    void set_last_code(int code) { last_code_.store(code); }

    void notify(protocol::Notification code) override;
    void show_notice(const std::string& text) override;

private:
    class router;
    friend class router;

    void deliver(protocol::Notification code);

    std::ostream& diagnostics_;
    notice_presenter present_;
    std::unique_ptr<router> router_;
    mutable std::mutex mutex_;  // guards the two slots and diagnostics_
    QPointer<QWidget> fixed_target_;
    QPointer<QWidget> reply_receiver_;
    std::atomic<int> last_code_{0};
};

}  // namespace tunvex
