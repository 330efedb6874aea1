// The data side of the engine: listeners of mapped ports, sessions of the
// mapping side, service connections of the sharing side (both kept by
// session id), the access check of shared ports, data frames in both
// directions, per-session flow control, pacing and back-pressure. Engine
// thread only, except is_port_free() and the counts. It sees of the engine
// only its ForwarderContext.
#pragma once

#include "engine/forwarder_context.hpp"
#include "engine/relay_link.hpp"
#include "engine/pacing.hpp"
#include "engine/server.hpp"
#include "engine/thread_annotations.hpp"
#include "engine/service_connect.hpp"
#include "engine/session.hpp"
#include "model/records.hpp"
#include "protocol/attempt_limit.hpp"
#include "protocol/data_frame.hpp"
#include "protocol/flow_control.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tunvex {

class Forwarder {
public:
    explicit Forwarder(ForwarderContext context);

    // ---- Run lifecycle ----
    void begin_run(boost::asio::io_context& ctx);
    // The connection sends go to (null while there is none). With
    // `asked_for_flow` this device announced flow control on it, and the
    // relay's first message tells whether it carries it; without, it does not.
    void set_link(std::shared_ptr<RelayLink> link, bool asked_for_flow = false);
    // Reopens stopped listeners, last to first.
    void reopen_listeners();
    // Closes every mapped connection without notice and stops every listener.
    void end_run();

    // ---- Mapping operations (queued by the Engine) ----
    void open_mapping(int port, int map_index, std::shared_ptr<const AccessInfo> access);
    void update_mapping(int port, std::shared_ptr<const AccessInfo> access);
    void close_mapping(int port);
    // Any thread.
    bool is_port_free(int port, int map_index) const TUNVEX_EXCLUDES(marks_mutex_);

    // ---- Relay messages ----
    void on_access_request(std::string_view payload);  // "prc:" payload
    void on_service_close(std::uint64_t id);             // "sclose:"
    void on_session_close(std::uint64_t id);             // "close:"
    void drop_session(std::uint64_t id);                 // "ope:" 96022
    std::optional<int> session_map_index(std::uint64_t id) const;
    // "cap:flow" came (true), or the relay answered the log-in without it (false).
    void set_relay_flow(bool carried);
    std::optional<bool> relay_flow() const { return relay_flow_; }
    void on_flow_start(const protocol::FlowStart& start);  // "flo:"
    void on_credit(const protocol::Credit& credit);        // "crd:"
    // What this device announces: its receive window per session and direction.
    protocol::FlowCapability flow_capability() const;
    // A data frame from `link`; tags other than 1 and 2 are ignored.
    void on_data_frame(const protocol::FrameView& frame, RelayLink& link);
    void on_link_drained();
    // The relay connection has no more input at hand: gathered local writes start.
    void flush_local_writes();

    // ---- Used by listeners and mapped connections ----
    FramePool& frames();
    FramePool& large_frames();
    // Buffers of relay data waiting for a local socket.
    MessagePool& write_buffers() { return write_buffers_; }
    Diagnostics& diagnostics();
    void start_session(Server& server, TcpSocket socket);
    void send_frame(FramePtr frame);
    // A text message whose length counts as sent traffic ("prc:").
    void send_counted(std::string text);
    void send_text(std::string text);
    // A credit message: it goes out without waiting for the batch.
    void send_credit(const protocol::Credit& credit);
    // Whether the connection may read again now; if not it is resumed later.
    // `paced` connections (the mapping side) also run the upload pacing.
    bool may_read(MappedConnection& connection, bool paced);
    void connection_stalled(MappedConnection& connection, bool stalled);
    // Whether an upload rate limit applies now.
    bool upload_limited() const;
    // Starts the connection's gathered writes at the next flush_local_writes().
    void write_later(MappedConnection& connection);
    void remove_session(std::uint64_t id, const Session* session);
    void remove_service_connection(std::uint64_t id, const ServiceConnect* connection);

    // Any thread.
    std::size_t listener_count() const TUNVEX_EXCLUDES(marks_mutex_);
    std::size_t session_count() const { return session_count_; }
    std::size_t service_connection_count() const { return service_count_; }

private:
    std::uint64_t next_session_id();
    void count_sent(std::size_t bytes);
    void limit_download(RelayLink& link);
    void open_upload_gate();
    void resume_waiters();
    void publish_listeners() TUNVEX_EXCLUDES(marks_mutex_);
    void publish_counts();
    bool access_granted(const tunvexservice::PortShareInfo& share, std::string_view device,
                        std::string_view password) const;
    // Answers a refused access request: the mapping side must not wait for ever.
    void refuse(std::uint64_t id, int code);

    // Wrong access passwords per requesting device: past the limit, tries
    // are refused as wrong without being compared. Right ones do not count,
    // so a program opening many connections at once is never held back.
    static constexpr int password_tries = 5;
    static constexpr std::chrono::seconds password_window{60};

    ForwarderContext context_;
    // Before the connections: they give their buffers back when they go.
    MessagePool write_buffers_{128, MappedConnection::write_batch};
    boost::asio::io_context* ctx_ = nullptr;
    std::shared_ptr<RelayLink> link_;
    std::vector<std::shared_ptr<Server>> listeners_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::unordered_map<std::uint64_t, std::shared_ptr<ServiceConnect>> services_;
    std::uint64_t last_session_id_ = 0;
    // Unknown until the relay's answer to our "cap:".
    std::optional<bool> relay_flow_;
    // "flo:" for the sharing side comes right before its "prc:".
    std::optional<protocol::FlowStart> next_service_flow_;
    protocol::AttemptLimit<std::string> wrong_passwords_{password_tries, password_window};

    Pacer upload_pacer_;
    Pacer download_pacer_;
    std::optional<boost::asio::steady_timer> upload_timer_;
    std::optional<boost::asio::steady_timer> download_timer_;
    bool upload_gate_closed_ = false;
    bool download_held_ = false;
    std::vector<std::shared_ptr<MappedConnection>> waiters_;
    std::vector<std::shared_ptr<MappedConnection>> resuming_;
    std::vector<std::shared_ptr<MappedConnection>> write_list_;
    std::vector<std::shared_ptr<MappedConnection>> writing_list_;
    std::size_t stalled_ = 0;
    std::atomic<std::size_t> session_count_{0};
    std::atomic<std::size_t> service_count_{0};

    struct ListenerMark {
        int port;
        int map_index;
        bool stopped;
    };
    // The listeners as other threads see them (is_port_free).
    mutable Mutex marks_mutex_;
    std::vector<ListenerMark> marks_ TUNVEX_GUARDED_BY(marks_mutex_);
    // Watched by the pacing timers' handlers: they do nothing once the forwarder is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tunvex
