// Everything the engine holds, split by who may touch it:
//  - hooks: set by the owner before run_engine, only read afterwards;
//  - the engine thread's own context: touched only by the thread in
//    run_engine() (asserted where it is entered);
//  - counters: atomics that any thread reads;
//  - `shared`: what other threads read or hand over (UI copies, queued work,
//    restart requests), every field guarded by its one mutex and annotated,
//    so that clang's -Wthread-safety checks each access.
#pragma once

#include "engine/connection_problem.hpp"
#include "engine/diagnostics.hpp"
#include "engine/engine.hpp"
#include "engine/engine_config.hpp"
#include "engine/frame_pool.hpp"
#include "engine/relay_rotation.hpp"
#include "engine/forwarder.hpp"
#include "engine/thread_annotations.hpp"
#include "engine/traffic_counters.hpp"
#include "protocol/flow_control.hpp"
#include "protocol/notification.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <optional>
#include <thread>

namespace tunvex {

class RelayRun;

// Set by the owner before run_engine; read-only once the engine runs.
struct EngineHooks {
    std::function<void(int)> forget_access_password;
    std::function<void(const std::string&)> query_handler;
    std::function<void(const std::string&, int)> access_recorder;
    std::function<bool()> file_share_running;
    std::function<void(IniMappings)> ini_mappings_handler;
    bool status_polling = false;
    bool exit_on_signals = false;
    // This device's key pair, in its working folder (made on first start).
    std::filesystem::path device_key_file = "device.key";
};

// What threads other than the engine's read or hand to it.
struct SharedState {
    // A copy of the map-list entry with this index, if any.
    std::optional<protocol::MapEntry> map_entry(int map_index) const TUNVEX_EXCLUDES(mutex);

    mutable Mutex mutex;
    std::condition_variable wake;  // ends the wait between runs

    // Run control.
    std::shared_ptr<boost::asio::io_context> ctx TUNVEX_GUARDED_BY(mutex);  // the run's loop, null between runs
    std::vector<std::function<void()>> queued TUNVEX_GUARDED_BY(mutex);     // work for the engine thread, in order
    bool drain_posted TUNVEX_GUARDED_BY(mutex) = false;                      // a drain of `queued` waits on ctx
    std::optional<tunvexservice::ForwardInfo> pending_record TUNVEX_GUARDED_BY(mutex);
    int pending_relay_port TUNVEX_GUARDED_BY(mutex) = 0;
    bool restart_flag TUNVEX_GUARDED_BY(mutex) = false;
    bool stopping TUNVEX_GUARDED_BY(mutex) = false;

    // Copies for the UI, written by the engine thread before it notifies.
    std::string map_text TUNVEX_GUARDED_BY(mutex);
    std::vector<protocol::MapEntry> map_entries TUNVEX_GUARDED_BY(mutex);
    Tunvex::GroupInfo owned_group TUNVEX_GUARDED_BY(mutex);
    Tunvex::GroupInfo joined_group TUNVEX_GUARDED_BY(mutex);
    Tunvex::GroupInfo found_group TUNVEX_GUARDED_BY(mutex);
    std::string member_text TUNVEX_GUARDED_BY(mutex);
    std::pair<int, int> mapping_range TUNVEX_GUARDED_BY(mutex){50000, 50120};
    std::string device_id TUNVEX_GUARDED_BY(mutex);
    std::vector<tunvexservice::PortShareInfo> share_table TUNVEX_GUARDED_BY(mutex);
};

struct EngineState {
    EngineState(NotificationSink& sink, EngineTimings timings);

    std::int64_t now_ms() const;
    // Stores the last code and hands it to the sink.
    void notify(protocol::Notification code);
    // Copies of what the UI may read about the working settings.
    void publish_settings();

    // The thread in run_engine() claims the engine-thread context for the
    // engine's life; a second thread that tries is a broken invariant.
    void claim_engine_thread();
    bool on_engine_thread() const { return engine_thread_.load() == std::this_thread::get_id(); }
    bool engine_started() const { return engine_thread_.load() != std::thread::id{}; }

    NotificationSink& sink;
    const EngineTimings timings;
    Diagnostics diagnostics;
    EngineHooks hooks;

    // ---- Engine thread ----
    tunvexservice::ForwardInfo live;  // the live settings copy
    // The WebDAV port this run appended to the share table (0: none), so
    // that it is withdrawn when the share stops.
    int webdav_port_added = 0;
    WorkingSettings settings;
    std::uint64_t test_count = 0;
    std::int64_t ping_stamp = 0;
    std::int64_t last_keepalive[2] = {0, 0};  // run timer schedule in ms, per role
    RelayRun* run = nullptr;                  // the run in progress
    RelayRotation relay_rotation;             // the relay address tried next
    // Before the forwarder: they outlive its frames. Large frames go to
    // peers that take them, a few at a time.
    FramePool frames{protocol::max_frame_data, 64};
    FramePool large_frames{protocol::large_frame_data, 2};

    // ---- Counters, any thread ----
    std::atomic<int> relay_min_ping{0};
    std::atomic<bool> connected{false};
    // Set before the lost notification, so that its reader sees why.
    std::atomic<ConnectionProblem> connection_problem{ConnectionProblem::none};
    std::atomic<int> last_code{0};
    TrafficCounters traffic;

    // ---- Other threads ----
    SharedState shared;

    // Last: it refers to the fields above, and its connections give their
    // frames back to the pools when it goes.
    Forwarder forwarder;

private:
    std::atomic<std::thread::id> engine_thread_{};
};

}  // namespace tunvex
