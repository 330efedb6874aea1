/*
 * Bodies of the EngineState members that are not inline: the map-entry lookup other threads use,
 * the notification path, publication of settings copies for the UI and the one-time claim of the
 * engine thread.
 */
#include "engine/engine_state.hpp"

#include <cassert>
#include <chrono>

namespace tunvex {

std::optional<protocol::MapEntry> SharedState::map_entry(int map_index) const
{
    // The entry is copied out under the lock, so the caller keeps it after the list changes; the
    // first match wins.
    MutexLock lock(mutex);
    for (const auto& e : map_entries)
        if (e.map_index == map_index)
            return e;
    return std::nullopt;
}

// The forwarder gets references to fields declared before it, plus a lambda that looks entries up
// under the shared mutex.
EngineState::EngineState(NotificationSink& s, EngineTimings t)
    : sink(s),
      timings(std::move(t)),
      forwarder({diagnostics, frames, large_frames, timings, live, settings,
                 [this](int map_index) { return shared.map_entry(map_index); }, connected, traffic})
{
}

std::int64_t EngineState::now_ms() const { return timings.now_ms(); }

void EngineState::notify(protocol::Notification code)
{
    // Stored before the sink runs, so a reader called from the notification already sees the new
    // code.
    last_code = protocol::code_of(code);
    sink.notify(code);
}

void EngineState::publish_settings()
{
    assert(on_engine_thread());
    // Fields published together under one lock, so a reader never mixes a range of one settings
    // with a device id of another.
    MutexLock lock(shared.mutex);
    shared.mapping_range = {settings.map_first, settings.map_end};
    shared.device_id = settings.device_id;
    shared.share_table = settings.share_table;
}

void EngineState::claim_engine_thread()
{
    [[maybe_unused]] std::thread::id none{};
    // Succeeds only while no thread id is stored yet; the thread stays claimed for the engine's
    // life.
    [[maybe_unused]] const bool first = engine_thread_.compare_exchange_strong(none, std::this_thread::get_id());
    // run_engine is called once per engine; a second caller would share
    // every engine-thread field with the first without any lock.
    assert(first);
}

}  // namespace tunvex
