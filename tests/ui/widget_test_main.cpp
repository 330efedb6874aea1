// Widget tests need one QApplication for the whole run, on the offscreen
// platform (also when ctest lists the tests, which sets no environment).
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// A test left waiting in a dialog nobody answers would sit there until
// ctest's timeout. After a minute this fails the test, naming the dialog,
// and closes the modal windows so the test can finish.
class ModalWatchdog : public ::testing::EmptyTestEventListener {
public:
    ModalWatchdog()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { close_modals(); });
    }

    void OnTestStart(const ::testing::TestInfo&) override { timer_.start(std::chrono::seconds(60)); }
    void OnTestEnd(const ::testing::TestInfo&) override { timer_.stop(); }

private:
    // One window a second, the topmost, so the test goes on from where it waited.
    void close_modals()
    {
        timer_.setInterval(std::chrono::seconds(1));
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        ADD_FAILURE() << "test still waiting in " << modal->metaObject()->className() << " \""
                      << modal->windowTitle().toStdString() << "\"; closed it";
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

    QTimer timer_;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The watchdog's timer must go while the application still exists.
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    auto* watchdog = new ModalWatchdog;
    listeners.Append(watchdog);
    const int result = RUN_ALL_TESTS();
    delete listeners.Release(watchdog);
    return result;
}
