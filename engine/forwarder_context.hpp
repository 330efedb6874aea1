// What the Forwarder uses of the engine, and nothing else: it neither sees
// the run, the UI's copies nor the queued work.
#pragma once

#include "engine/diagnostics.hpp"
#include "engine/engine_config.hpp"
#include "engine/engine_timings.hpp"
#include "engine/frame_pool.hpp"
#include "engine/traffic_counters.hpp"
#include "model/records.hpp"
#include "protocol/map_list.hpp"

#include <atomic>
#include <functional>
#include <optional>

namespace tunvex {

struct ForwarderContext {
    // ---- Engine thread ----
    Diagnostics& diagnostics;
    FramePool& frames;
    FramePool& large_frames;  // for peers that take large frames
    const EngineTimings& timings;
    const tunvexservice::ForwardInfo& live;  // the upload and download rates
    const WorkingSettings& settings;         // the session window and the share table
    // The map list's entry with this index, if any (a copy: the list is locked).
    std::function<std::optional<protocol::MapEntry>(int)> map_entry;

    // ---- Any thread ----
    const std::atomic<bool>& connected;
    TrafficCounters& traffic;
};

}  // namespace tunvex
