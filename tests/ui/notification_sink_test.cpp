// Engine notifications reach widgets on the UI thread, whichever thread
// raised them, and never reach a widget that is gone.
#include "ui/frame/notification_event.hpp"
#include "ui/frame/qt_notification_sink.hpp"
#include "widget_helpers.hpp"

#include <QThread>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace tunvex;
using namespace tunvex::test;

namespace {

// Records each notification_event it receives, with whether it ran on the QApplication thread, so
// a test can check both where a notification went and on which thread it arrived.
class recording_widget : public QWidget {
public:
    struct received {
        int code;
        int key;
        bool on_ui_thread;
    };
    std::vector<received> events;

protected:
    void customEvent(QEvent* e) override
    {
        // Other custom event types sent to the widget are ignored, so only notifications add to
        // events.
        if (e->type() != notification_event::event_type())
            return;
        auto* n = static_cast<notification_event*>(e);
        // code_of turns the notification back into its int code, so tests can compare it against
        // plain numbers.
        events.push_back({protocol::code_of(n->code()), n->key(), QThread::currentThread() == QApplication::instance()->thread()});
    }
};

// The worker thread is joined before returning, so every notify call has returned when the test
// goes on; what they hand to widgets still waits for the UI thread's event loop.
void notify_from_another_thread(qt_notification_sink& sink, std::vector<int> codes)
{
    // Capturing sink and codes by reference relies on the join below, which keeps both alive while
    // the thread runs.
    std::thread t([&] {
        for (int c : codes)
            sink.notify(protocol::notification_of(c));
    });
    t.join();
}

}  // namespace

TEST(QtNotificationSink, FixedCodesGoToTheFixedTargetOnTheUiThread)
{
    std::ostringstream out;
    qt_notification_sink sink(out);
    recording_widget page, dialog;
    sink.set_fixed_target(&page);
    sink.set_reply_receiver(&dialog);

    // Six codes: as the assertions show, five reach the fixed target in order and 96014 reaches
    // the reply receiver.
    notify_from_another_thread(sink, {96013, 96023, 96024, 96025, 96028, 96014});
    ASSERT_TRUE(wait_until([&] { return page.events.size() == 5 && dialog.events.size() == 1; }));
    // One expected key per page event, in the order the codes were sent.
    const int keys[] = {111, 121, 122, 123, 126};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(page.events[i].key, keys[i]);
        EXPECT_TRUE(page.events[i].on_ui_thread);
    }
    EXPECT_EQ(page.events[0].code, 96013);
    EXPECT_EQ(dialog.events[0].code, 96014);
    EXPECT_EQ(dialog.events[0].key, 112);
    EXPECT_EQ(sink.last_code(), 96014);
    // With both targets set, nothing is written to the diagnostics stream.
    EXPECT_EQ(out.str(), "");
}

TEST(QtNotificationSink, NoTargetSkipsOrDrops)
{
    std::ostringstream out;
    qt_notification_sink sink(out);
    // last_code is seeded with 0, so the check below shows that neither code changed it.
    sink.set_last_code(0);
    notify_from_another_thread(sink, {96013, 96015});
    // One pass delivers whatever was queued; with no target, one of the two codes leaves the "skip
    // refresh" line and the other leaves no trace.
    QApplication::processEvents();
    EXPECT_EQ(out.str(), "skip refresh\n");
    EXPECT_EQ(sink.last_code(), 0);
}

TEST(QtNotificationSink, AClosedDialogIsNeverTouched)
{
    std::ostringstream out;
    qt_notification_sink sink(out);
    recording_widget page;
    auto* dialog = new recording_widget;
    sink.set_fixed_target(&page);
    // set_reply_receiver returns the receiver it replaces; none had been set.
    QWidget* before = sink.set_reply_receiver(dialog);
    EXPECT_EQ(before, nullptr);

    // The code is on its way when the dialog closes.
    notify_from_another_thread(sink, {96015});
    // 96015 may still be queued for the dialog here. The sink must clear its reply receiver, and
    // the queued event must not reach the freed widget.
    delete dialog;
    EXPECT_EQ(sink.reply_receiver(), nullptr);
    notify_from_another_thread(sink, {96024});
    ASSERT_TRUE(wait_until([&] { return page.events.size() == 1; }));
    // last_code follows the latest code handled, not the one aimed at the deleted dialog.
    EXPECT_EQ(sink.last_code(), 96024);

    // A dialog hands the slot back to the window that held it before.
    recording_widget first, second;
    sink.set_reply_receiver(&first);
    EXPECT_EQ(sink.set_reply_receiver(&second), &first);
}

TEST(QtNotificationSink, NoticesAreShownOnTheUiThreadWithoutBlockingTheCaller)
{
    std::ostringstream out;
    std::vector<std::string> shown;
    bool on_ui_thread = false;
    // The notice callback stores the text and whether it ran on the UI thread.
    qt_notification_sink sink(out, [&](const std::string& text) {
        shown.push_back(text);
        on_ui_thread = QThread::currentThread() == QApplication::instance()->thread();
    });
    std::thread t([&] { sink.show_notice("服务器维护"); });
    t.join();
    // Still empty right after the join: show_notice only queues the call, so the worker never
    // waits for the callback.
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(wait_until([&] { return shown.size() == 1; }));
    EXPECT_EQ(shown[0], "服务器维护");
    EXPECT_TRUE(on_ui_thread);
}
