#include "ui/fileshare/share_switch.hpp"

#include "ui/frame/qt_text.hpp"

namespace tunvex {

share_switch::share_switch(fileshare::FileShare& share, Engine& engine, const tunvexservice::ForwardInfo& record,
                           QObject* parent)
    : QObject(parent), share_(share), engine_(engine), record_(record)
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
    // The engine adds the WebDAV port to its shared ports while the share
    // runs but never takes it out; handing it the record's own ports again
    // withdraws it, so other devices stop being routed to a closed port.
    if (running())
        engine_.reannounce();
    else
        engine_.replace_share_table(record_.portlist);
    emit finished(to_qstring(failure));
}

}  // namespace tunvex
