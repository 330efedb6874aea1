// The forwarding engine: one WebSocket connection to the relay, the local
// listeners of mapped ports, the mapped connections of both sides and their
// pacing, all on one io_context run by the thread that calls run_engine().
//
// Every operation that other threads call is queued on that io_context and
// returns at once, except is_port_free() and the read accessors, which take a
// mutex. Notifications leave through the NotificationSink given to the
// constructor; data that the UI reads after a notification is returned as a
// copy. No Qt here.
#pragma once

#include "engine/connection_problem.hpp"
#include "engine/engine_timings.hpp"
#include "engine/headless_mappings.hpp"
#include "engine/notification_sink.hpp"
#include "model/records.hpp"
#include "protocol/map_list.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tunvex {

struct EngineState;

// Traffic figures for tests and benchmarks.
struct EngineCounters {
    std::uint64_t sent_bytes = 0;      // "prc:" messages and data frames sent (+9 per frame)
    std::uint64_t received_bytes = 0;  // every message received from the relay
    std::uint64_t upload_pauses = 0;   // pacing pauses of the mapping side's reads
    std::uint64_t download_pauses = 0; // pacing pauses of the relay connection's reads
    std::uint64_t relay_read_stalls = 0;  // relay reads held back for a slow local program
    std::size_t listeners = 0;
    std::size_t sessions = 0;
    std::size_t service_connections = 0;
    // The relay's limits from its last "cfg:" (0 until received).
    int relay_upload_limit = 0;
    int relay_download_limit = 0;
    int relay_min_ping = 0;
};

// Where the diagnostic lines go: standard output or standard error.
enum class DiagnosticStream { out, err };
using DiagnosticWriter = std::function<void(DiagnosticStream, std::string_view line)>;

class Engine {
public:
    explicit Engine(NotificationSink& sink, EngineTimings timings = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- Hooks; set them before run_engine. They run on the engine thread. ----

    // "err:" with the wrong-password code for a session of map index m: forget the stored
    // access password of that service (the UI posts it to its own thread).
    void set_access_password_forgetter(std::function<void(int map_index)> forget);
    // Every "qry:" message, before the engine's own handling of "qry:restart".
    void set_query_handler(std::function<void(const std::string& message)> handler);
    // "ope:" access reports: a device accessed this device; access_type is this
    // device's access type from the working settings.
    void set_access_recorder(std::function<void(const std::string& device_id, int access_type)> record);
    // Whether the file share runs (decides the WebDAV entry of the registration).
    void set_file_share_status(std::function<bool()> running);
    // Replaces the default writer of diagnostic lines (std::cout / std::cerr).
    void set_diagnostics(DiagnosticWriter writer);
    // Headless mode: SIGINT and SIGTERM log out, close with 1000 and end run_engine.
    void set_exit_on_signals(bool enabled);
    // Headless mode: the "map…" sections of config.ini, each time the file has
    // been read before a connection attempt.
    void set_ini_mappings_handler(std::function<void(IniMappings)> handler);
    // Service manager: send "qry:status" on every run timer tick.
    void set_status_polling(bool enabled);

    // ---- Lifecycle ----

    // Fills the record's mapping range defaults (mapstartport, mapendport) the
    // way the first configure would. Call it on the thread that owns the
    // record before the engine thread starts, so that the engine's write-back
    // never races with readers of the record.
    static void prepare_record(tunvexservice::ForwardInfo& record);

    // Runs until stop() or log_out_and_stop(): runs of connect (or listen),
    // serve, wait, reconnect. With a record the first run copies it into the
    // live settings copy; nullptr means headless: ./config.ini before each run.
    void run_engine(tunvexservice::ForwardInfo* record);
    // Ends run_engine at once, without logging out. Any thread.
    void stop();
    // "logout" and close 1000 when connected, then ends run_engine. Any thread.
    void log_out_and_stop();

    // ---- Queued operations (any thread) ----

    // Sends one text message, unchanged, on the current connection.
    void post_command(std::string text);
    // New settings: log out, reconnect at once with a copy of the record.
    void restart_engine(const tunvexservice::ForwardInfo& record);
    // Sends the registration message again.
    void reannounce();
    // Replaces the share table, then re-announces.
    void replace_share_table(std::vector<tunvexservice::PortShareInfo> shares);
    void open_mapping(int local_port, int map_index, std::string access_password, bool network_access);
    void update_mapping(int local_port, std::string access_password, bool network_access);
    void close_mapping(int local_port);
    // Stores the code as the last notification code and hands it to the sink.
    void notify_ui(protocol::Notification code);
    // Service manager: the relay's new port, used by the next start from a record.
    void set_pending_relay_port(int port);

    // ---- Direct reads (any thread; copies under a mutex) ----

    // True when a stopped listener of this port and map index exists, or a
    // throw-away socket can be bound to the IPv4 wildcard at this port.
    bool is_port_free(int port, int map_index) const;

    bool connected() const;
    // Why the last attempt to connect failed, when it is something the user
    // can mend (the relay's certificate); none after a connection opens.
    ConnectionProblem connection_problem() const;
    std::string map_list_text() const;
    std::vector<protocol::MapEntry> map_entries() const;
    Tunvex::GroupInfo owned_group() const;
    Tunvex::GroupInfo joined_group() const;
    Tunvex::GroupInfo found_group() const;
    // The UI keeps these in line with its own records (archive load, group_saved, group_left).
    void set_owned_group(const Tunvex::GroupInfo& group);
    void set_joined_group(const Tunvex::GroupInfo& group);
    std::string member_list_text() const;
    void clear_member_list_text();
    int last_notification_code() const;
    // [first, end) of the local ports mappings may use.
    std::pair<int, int> mapping_range() const;
    std::string device_id() const;
    std::vector<tunvexservice::PortShareInfo> share_table() const;
    EngineCounters counters() const;

private:
    std::unique_ptr<EngineState> state_;
};

}  // namespace tunvex
