#include "engine/engine_state.hpp"

#include <chrono>

namespace tunvex {

EngineState::EngineState(NotificationSink& s, EngineTimings t)
    : sink(s), timings(std::move(t)), forwarder(*this)
{
}

std::int64_t EngineState::now_ms() const
{
    if (timings.clock)
        return timings.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void EngineState::notify(int code)
{
    last_code = code;
    sink.notify(code);
}

void EngineState::publish_settings()
{
    std::lock_guard lock(mutex);
    mapping_range = {settings.map_first, settings.map_end};
    device_id = settings.device_id;
    share_table = settings.share_table;
}

}  // namespace tunvex
