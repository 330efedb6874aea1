#include "ui/fileshare/share_switch.hpp"

#include "ui/frame/qt_text.hpp"

namespace tunvex {

share_switch::share_switch(fileshare::FileShare& share, Engine& engine, QObject* parent)
    : QObject(parent), share_(share), engine_(engine), running_(share.file_share_running())
{
    // One thread: a stop never overtakes the start before it.
    worker_.setMaxThreadCount(1);
}

share_switch::~share_switch()
{
    // Results still queued for this object are dropped with it.
    worker_.waitForDone();
}

bool share_switch::start(fileshare::ShareSettings settings)
{
    if (busy_ || running())
        return false;
    run([this, settings = std::move(settings)] { return share_.start_file_share(settings); });
    return true;
}

bool share_switch::stop()
{
    if (busy_ || !running())
        return false;
    run([this] {
        share_.stop_file_share();
        return std::string();
    });
    return true;
}

void share_switch::run(std::function<std::string()> operation)
{
    busy_ = true;
    worker_.start([this, operation = std::move(operation)] {
        std::string failure = operation();
        QMetaObject::invokeMethod(this, [this, failure] { on_finished(failure); }, Qt::QueuedConnection);
    });
}

void share_switch::on_finished(const std::string& failure)
{
    busy_ = false;
    running_ = share_.file_share_running();
    // The registration lists the WebDAV port exactly while the share runs.
    engine_.reannounce();
    emit finished(to_qstring(failure));
}

}  // namespace tunvex
