#include "ui/frame/access_recorder.hpp"

#include "model/service_lookup.hpp"

#include <QPointer>

#include <chrono>

namespace tunvex {
namespace {

std::int32_t now_seconds()
{
    using namespace std::chrono;
    return static_cast<std::int32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

access_recorder::access_recorder(client_context& context, QObject* parent) : QObject(parent), context_(context)
{
    QPointer<access_recorder> self(this);
    // Queued before the engine's notification of the same access, so a
    // dialog that handles the notification already sees the entry.
    context_.engine.set_access_recorder([self](const std::string& device_id, int access_type) {
        const std::int32_t now = now_seconds();
        QMetaObject::invokeMethod(
            self.data(), [self, device_id, access_type, now] {
                if (self)
                    self->record(device_id, access_type, now);
            },
            Qt::QueuedConnection);
    });
}

void access_recorder::record(const std::string& device_id, int access_type, std::int32_t now)
{
    update_allow_access(context_.data.allow_access_devicelist, device_id, access_type, now);
}

}  // namespace tunvex
