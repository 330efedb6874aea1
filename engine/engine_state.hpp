// Everything the engine holds. Engine-thread fields are touched only by the
// thread in run_engine(); the fields under `mutex` are shared with callers
// on other threads (UI copies, queued work, restart requests).
#pragma once

#include "engine/diagnostics.hpp"
#include "engine/engine.hpp"
#include "engine/engine_config.hpp"
#include "engine/frame_pool.hpp"
#include "engine/forwarder.hpp"
#include "protocol/flow_control.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

namespace tunvex {

class RelayRun;

struct EngineState {
    EngineState(NotificationSink& sink, EngineTimings timings);

    std::int64_t now_ms() const;
    // Stores the last code and hands it to the sink.
    void notify(int code);
    // Copies of what the UI may read about the working settings.
    void publish_settings();

    NotificationSink& sink;
    const EngineTimings timings;
    Diagnostics diagnostics;

    // Hooks, set before run_engine.
    std::function<void(int)> forget_access_password;
    std::function<void(const std::string&)> query_handler;
    std::function<void(const std::string&, int)> access_recorder;
    std::function<bool()> file_share_running;
    std::function<void(IniMappings)> ini_mappings_handler;
    bool status_polling = false;
    bool exit_on_signals = false;
    // This device's key pair, in its working folder (made on first start).
    std::filesystem::path device_key_file = "device.key";

    // ---- Engine thread ----
    tunvexservice::ForwardInfo live;  // the live settings copy
    // The WebDAV port this run appended to the share table (0: none), so
    // that it is withdrawn when the share stops.
    int webdav_port_added = 0;
    WorkingSettings settings;
    std::atomic<int> relay_upload_limit{0};
    std::atomic<int> relay_download_limit{0};
    std::atomic<int> relay_min_ping{0};
    std::uint64_t test_count = 0;
    std::int64_t ping_stamp = 0;
    std::int64_t last_keepalive[2] = {0, 0};  // run timer schedule in ms, per role
    RelayRun* run = nullptr;                  // the run in progress
    // Before the forwarder: they outlive its frames. Large frames go to
    // peers that take them, a few at a time.
    FramePool frames{protocol::max_frame_data, 64};
    FramePool large_frames{protocol::large_frame_data, 2};
    Forwarder forwarder;

    // ---- Shared ----
    std::atomic<bool> connected{false};
    std::atomic<int> last_code{0};
    std::atomic<std::uint64_t> sent_bytes{0};
    std::atomic<std::uint64_t> received_bytes{0};
    std::atomic<std::uint64_t> upload_pauses{0};
    std::atomic<std::uint64_t> download_pauses{0};
    std::atomic<std::uint64_t> relay_read_stalls{0};

    mutable std::mutex mutex;
    std::condition_variable wake;  // ends the wait between runs
    std::shared_ptr<boost::asio::io_context> ctx;  // the run's loop, null between runs
    std::vector<std::function<void()>> queued;     // work for the engine thread, in order
    bool drain_posted = false;                     // a drain of `queued` waits on ctx
    std::optional<tunvexservice::ForwardInfo> pending_record;
    int pending_relay_port = 0;
    bool restart_flag = false;
    bool stopping = false;
    std::string map_text;
    std::vector<protocol::MapEntry> map_entries;
    Tunvex::GroupInfo owned_group;
    Tunvex::GroupInfo joined_group;
    Tunvex::GroupInfo found_group;
    std::string member_text;
    std::pair<int, int> mapping_range{50000, 50120};
    std::string device_id;
    std::vector<tunvexservice::PortShareInfo> share_table;
};

}  // namespace tunvex
