/*
 * Moves data between the relay link and local TCP connections: Servers listen on mapped ports and
 * start Sessions, and access requests from the relay start ServiceConnects to shared ports. Data
 * frames, credits, flow news and close messages from the relay are routed to these by session id.
 * begin_run and end_run bracket one run; set_link hands over the relay connection, and the pacing
 * timers, gate flags and waiter lists exist only between them. Upload pacing gates reads of local
 * connections, while download pacing and stalled local writers hold reads of the link. Listener
 * marks are copied under a mutex so that other threads can call is_port_free.
 */
#include "engine/forwarder.hpp"

#include "protocol/map_list.hpp"
#include "protocol/notification.hpp"
#include "protocol/session_messages.hpp"

#include <algorithm>
#include <cassert>

namespace tunvex {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Answers to refused access requests: a wrong password, which the mapping
// side may try again, and every other refusal, which ends the session.
constexpr int wrong_password = protocol::code_of(protocol::Notification::wrong_password);
constexpr int refused = protocol::code_of(protocol::Notification::access_refused);

}  // namespace

Forwarder::Forwarder(ForwarderContext context) : context_(std::move(context)) {}

FramePool& Forwarder::frames() { return context_.frames; }
FramePool& Forwarder::large_frames() { return context_.large_frames; }
Diagnostics& Forwarder::diagnostics() { return context_.diagnostics; }

// ---- Run lifecycle ----

void Forwarder::begin_run(asio::io_context& ctx)
{
    // Timers are bound to this run's context and reset in end_run, so none outlives it.
    ctx_ = &ctx;
    upload_timer_.emplace(ctx);
    download_timer_.emplace(ctx);
}

void Forwarder::set_link(std::shared_ptr<RelayLink> link, bool asked_for_flow)
{
    // The flow answer of a new link is unknown again, except that a link not asked for flow is
    // known to run without it at once.
    link_ = std::move(link);
    relay_flow_.reset();
    if (!asked_for_flow)
        relay_flow_ = false;
    // Flow news from the old link cannot belong to a request on the new one.
    next_service_flow_.reset();
    // Connections still stalled from before hold the new link straight away, keeping the hold in
    // step with stalled_.
    if (link_ && stalled_ > 0)
        link_->hold_reading(hold_backpressure);
}

void Forwarder::reopen_listeners()
{
    for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it) {
        auto& server = **it;
        // Only stopped listeners are reopened; one that fails is logged and stays stopped, and the
        // marks show it so.
        if (!server.stopped())
            continue;
        std::string error;
        if (!server.open(*ctx_, error))
            context_.diagnostics.err("listen error: port " + std::to_string(server.port()) + " " + error);
    }
    publish_listeners();
}

void Forwarder::end_run()
{
    // The relay connection is gone: nobody is told.
    for (auto& [id, session] : sessions_)
        session->shut_now();
    for (auto& [id, service] : services_)
        service->shut_now();
    sessions_.clear();
    services_.clear();
    publish_counts();
    // Listeners are stopped but kept, so reopen_listeners can reopen them next run and
    // is_port_free still sees them as stopped marks.
    for (auto& server : listeners_)
        server->stop();
    publish_listeners();
    waiters_.clear();
    write_list_.clear();
    upload_timer_.reset();
    download_timer_.reset();
    // Both gates start open in the next run; destroying the timers above aborts pending waits,
    // whose handlers return on the error.
    upload_gate_closed_ = false;
    download_held_ = false;
    link_.reset();
    ctx_ = nullptr;
}

// ---- Mapping operations ----

void Forwarder::open_mapping(int port, int map_index, std::shared_ptr<const AccessInfo> access)
{
    // Without a connection or a run the request is dropped silently.
    if (!context_.connected || !ctx_)
        return;
    // Cut to 16 bits it would listen on another port, or on any free one.
    if (port < 1 || port > 65535) {
        context_.diagnostics.err("listen error: port " + std::to_string(port) + " is not a TCP port");
        return;
    }
    for (auto& server : listeners_) {
        // A listener of this port and map index is reused rather than duplicated: reopened when
        // stopped, otherwise left alone.
        if (server->port() == port && server->map_index() == map_index) {
            if (!server->listening()) {
                std::string error;
                if (!server->open(*ctx_, error))
                    context_.diagnostics.err("listen error: port " + std::to_string(port) + " " + error);
                publish_listeners();
            }
            return;
        }
    }
    // A new server joins listeners_ only when it opens.
    auto server = std::make_shared<Server>(*this, port, map_index, std::move(access));
    std::string error;
    if (!server->open(*ctx_, error)) {
        // Only this mapping fails; the run and the other mappings go on.
        context_.diagnostics.err("listen error: port " + std::to_string(port) + " " + error);
        return;
    }
    listeners_.push_back(std::move(server));
    publish_listeners();
}

// Matched by port alone, so every map index on that port takes the new access.
void Forwarder::update_mapping(int port, std::shared_ptr<const AccessInfo> access)
{
    // Stopped listeners take it too, so that they reopen with it.
    for (auto& server : listeners_)
        if (server->port() == port)
            server->set_access(access);
}

void Forwarder::close_mapping(int port)
{
    // Sessions of the port are collected first, so the closing pass does not iterate sessions_
    // itself; service connections are left alone.
    std::vector<std::shared_ptr<Session>> closing;
    for (auto& [id, session] : sessions_)
        if (session->port() == port)
            closing.push_back(session);
    for (auto& session : closing)
        session->close(true);
    for (auto& server : listeners_)
        if (server->port() == port)
            server->stop();
    std::erase_if(listeners_, [port](const auto& server) { return server->port() == port; });
    publish_listeners();
}

// Reads only the marks, under their mutex, never listeners_, so it may run on any thread.
bool Forwarder::is_port_free(int port, int map_index) const
{
    {
        MutexLock lock(marks_mutex_);
        for (const auto& mark : marks_)
            if (mark.port == port && mark.map_index == map_index && mark.stopped)
                return true;
    }
    // Ports 0 and above 65535 (e.g. 70000) are never free; the probe's socket closes when it goes
    // out of scope.
    if (port <= 0 || port > 65535)
        return false;
    asio::io_context scratch;
    asio::ip::tcp::acceptor probe(scratch);
    error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), static_cast<unsigned short>(port));
    probe.open(endpoint.protocol(), ec);
    // The same option as the listeners: a port counts as free exactly when a
    // listener could take it, and a probe never holds one off.
    if (!ec)
        probe.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        probe.bind(endpoint, ec);
    return !ec;
}

void Forwarder::publish_listeners()
{
    MutexLock lock(marks_mutex_);
    // Rebuilt whole each time, so a closed mapping leaves no mark behind.
    marks_.clear();
    for (const auto& server : listeners_)
        marks_.push_back({server->port(), server->map_index(), server->stopped()});
}

void Forwarder::publish_counts()
{
    session_count_ = sessions_.size();
    service_count_ = services_.size();
}

std::size_t Forwarder::listener_count() const
{
    MutexLock lock(marks_mutex_);
    return marks_.size();
}

// ---- Relay messages ----

void Forwarder::on_access_request(std::string_view payload)
{
    const auto request = protocol::parse_routed_access_request(payload);
    // A request that cannot be parsed gets no answer at all.
    if (!request)
        return;
    const std::uint64_t id = request->session;
    const std::string& device = request->requester;
    const std::string& password = request->password;

    // The flow news of this request, if any, came right before it.
    std::optional<protocol::FlowStart> flow_start;
    // Flow news is consumed by the next access request whatever its id; a different id drops it.
    if (next_service_flow_ && next_service_flow_->session == id)
        flow_start = next_service_flow_;
    next_service_flow_.reset();

    const std::optional<protocol::MapEntry> entry = context_.map_entry(request->map_index);
    // An unknown map index, or an entry that no share matches by port and host, is refused.
    if (!entry) {
        refuse(id, refused);
        return;
    }
    const auto& shares = context_.settings.share_table;
    const auto share = std::find_if(shares.begin(), shares.end(), [&](const auto& s) {
        return s.port == entry->port && s.hostip == entry->hostip;
    });
    if (share == shares.end()) {
        refuse(id, refused);
        return;
    }
    // Password shares limit attempts per requesting device, checked before the password; each
    // failure is recorded, and both cases answer wrong_password so that the mapping side may try
    // again.
    if (share->access_type == tunvexservice::access_password) {
        // On the injectable clock, so that tests can pass the window.
        const protocol::AttemptLimit<std::string>::clock::time_point now{
            std::chrono::milliseconds(context_.timings.now_ms())};
        if (!wrong_passwords_.may_try(device, now)) {
            refuse(id, wrong_password);
            return;
        }
        if (!access_granted(*share, device, password)) {
            wrong_passwords_.record(device, now);
            refuse(id, wrong_password);
            return;
        }
    } else if (!access_granted(*share, device, password)) {
        refuse(id, refused);
        return;
    }
    // Every connection starts legacy and switches to flow control only when matching news came
    // with the request.
    auto service =
        std::make_shared<ServiceConnect>(*this, *ctx_, id, share->port, share->hostip, ServiceConnect::Flow::legacy);
    if (flow_start)
        service->start_flow(*flow_start, context_.settings.session_window);
    if (auto old = services_.find(id); old != services_.end()) {
        // The relay reuses an id only once its session has ended here.
        auto stale = old->second;
        // The old connection is closed before the map entry is replaced.
        stale->close(false);
    }
    services_[id] = service;
    publish_counts();
    service->connect();
}

void Forwarder::refuse(std::uint64_t id, int code)
{
    // Refusals go through send_text, so they are not counted in sent_bytes.
    send_text(protocol::encode_session_error({id, code}));
}

bool Forwarder::access_granted(const tunvexservice::PortShareInfo& share, std::string_view device,
                               std::string_view password) const
{
    switch (share.access_type) {
    case tunvexservice::access_public:
        return true;
    case tunvexservice::access_password:
        return password == share.access_password;
    // access_id is split on commas and compared exactly, so "a,b" grants device "b" and not "c";
    // unknown access types deny.
    case tunvexservice::access_device_list: {
        const auto allowed = protocol::split(share.access_id, ',');
        return std::find(allowed.begin(), allowed.end(), device) != allowed.end();
    }
    default:
        return false;
    }
}

void Forwarder::on_service_close(std::uint64_t id)
{
    if (auto it = services_.find(id); it != services_.end()) {
        // The copy keeps the object alive while close may remove its own map entry.
        auto keep = it->second;
        // Service closes pass true, session closes false.
        keep->close(true);
    }
}

void Forwarder::on_session_close(std::uint64_t id)
{
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        auto keep = it->second;
        keep->close(false);
    }
}

void Forwarder::drop_session(std::uint64_t id)
{
    // The local side keeps forwarding until its program closes.
    sessions_.erase(id);
    publish_counts();
}

std::optional<int> Forwarder::session_map_index(std::uint64_t id) const
{
    if (auto it = sessions_.find(id); it != sessions_.end())
        return it->second->map_index();
    return std::nullopt;
}

// ---- Flow control ----

protocol::FlowCapability Forwarder::flow_capability() const
{
    return {context_.settings.session_window, protocol::large_frame_data};
}

void Forwarder::set_relay_flow(bool carried)
{
    // The first answer per link sticks; set_link clears it for the next link.
    if (relay_flow_)
        return;
    relay_flow_ = carried;
    if (carried) {
        // A relay of the extension forwards data masked with the key 0 untouched.
        if (link_)
            link_->use_zero_data_mask();
        return;
    }
    // Sessions that waited to hear run as they always did.
    for (auto& [id, session] : sessions_)
        session->end_pending();
}

void Forwarder::on_flow_start(const protocol::FlowStart& start)
{
    // News tagged to_sharing concerns data a mapping-side session sends; any other tag is kept for
    // the next access request.
    if (start.tag == static_cast<std::uint8_t>(protocol::FrameTag::to_sharing)) {
        if (auto it = sessions_.find(start.session); it != sessions_.end())
            it->second->start_flow(start, context_.settings.session_window);
    } else {
        next_service_flow_ = start;
    }
}

void Forwarder::on_credit(const protocol::Credit& credit)
{
    // Credit for tag-2 data goes to the mapping side, which sends it.
    if (credit.tag == static_cast<std::uint8_t>(protocol::FrameTag::to_sharing)) {
        if (auto it = sessions_.find(credit.session); it != sessions_.end())
            it->second->add_credit(credit.bytes);
    } else if (auto it = services_.find(credit.session); it != services_.end()) {
        it->second->add_credit(credit.bytes);
    }
}

void Forwarder::on_data_frame(const protocol::FrameView& frame, RelayLink& link)
{
    // to_mapping frames go to sessions, to_sharing frames to service connections; unknown tags
    // return before pacing, while a frame for an unknown id still counts toward it.
    if (frame.tag == static_cast<std::uint8_t>(protocol::FrameTag::to_mapping)) {
        if (auto it = sessions_.find(frame.session_id); it != sessions_.end()) {
            auto keep = it->second;  // a window overrun ends it here
            keep->deliver(frame.data);
        }
    } else if (frame.tag == static_cast<std::uint8_t>(protocol::FrameTag::to_sharing)) {
        if (auto it = services_.find(frame.session_id); it != services_.end()) {
            auto keep = it->second;
            keep->deliver(frame.data);
        }
    } else {
        return;
    }
    limit_download(link);
}

// ---- Pacing and back-pressure ----

void Forwarder::limit_download(RelayLink& link)
{
    // Only one download pause at a time, and none outside a run.
    if (download_held_ || !download_timer_)
        return;
    // The pacer weighs the received byte total against the user's download rate and the relay's
    // limit, and returns true when traffic runs ahead.
    const bool pause = download_pacer_.step(context_.traffic.received_bytes.load(std::memory_order_relaxed),
                                            context_.live.downloadrate, context_.traffic.relay_download_limit,
                                            [this] { return context_.timings.now_ms(); });
    if (!pause)
        return;
    ++context_.traffic.download_pauses;
    download_held_ = true;
    // The pacing reason is held apart from hold_backpressure, so releasing one leaves the other in
    // force.
    link.hold_reading(hold_pacing);
    download_timer_->expires_after(context_.timings.pacing_pause);
    // A weak alive check drops handlers that outlive the forwarder; the held link is kept alive so
    // its pacing hold is released even after set_link replaces it.
    download_timer_->async_wait([this, alive = std::weak_ptr(alive_), held = link.shared_from_this()](
                                    const error_code& ec) {
        if (ec || alive.expired())
            return;
        download_held_ = false;
        held->release_reading(hold_pacing);
    });
}

bool Forwarder::may_read(MappedConnection& connection, bool paced)
{
    // Only paced reads consult the upload pacer, and only while the gate is open and a run exists.
    if (paced && !upload_gate_closed_ && upload_timer_) {
        const bool pause = upload_pacer_.step(context_.traffic.sent_bytes.load(std::memory_order_relaxed),
                                              context_.live.uploadrate, context_.traffic.relay_upload_limit,
                                              [this] { return context_.timings.now_ms(); });
        if (pause) {
            ++context_.traffic.upload_pauses;
            upload_gate_closed_ = true;
            upload_timer_->expires_after(context_.timings.pacing_pause);
            upload_timer_->async_wait([this, alive = std::weak_ptr(alive_)](const error_code& ec) {
                if (!ec && !alive.expired())
                    open_upload_gate();
            });
        }
    }
    // A gate closed just now also stops this reader; an unwritable link queues paced and unpaced
    // alike, until open_upload_gate or on_link_drained calls continue_reading.
    if ((paced && upload_gate_closed_) || (link_ && !link_->writable())) {
        waiters_.push_back(connection.shared_from_this());
        return false;
    }
    return true;
}

bool Forwarder::upload_limited() const
{
    const int relay_limit = context_.traffic.relay_upload_limit.load(std::memory_order_relaxed);
    // True when the live upload rate or the relay's limit makes the effective limit positive.
    return effective_limit(context_.live.uploadrate, relay_limit) > 0;
}

void Forwarder::write_later(MappedConnection& connection) { write_list_.push_back(connection.shared_from_this()); }

void Forwarder::flush_local_writes()
{
    // Swapped: a flush may end a connection, which must not touch the list in use.
    writing_list_.swap(write_list_);
    // Every connection queued before the swap is flushed once.
    for (auto& connection : writing_list_)
        connection->flush_writes();
    writing_list_.clear();
}

void Forwarder::open_upload_gate()
{
    upload_gate_closed_ = false;
    resume_waiters();
}

void Forwarder::on_link_drained() { resume_waiters(); }

void Forwarder::resume_waiters()
{
    // Each may queue itself again; swap so that the list stays reusable.
    resuming_.swap(waiters_);
    for (auto& connection : resuming_)
        connection->continue_reading();
    resuming_.clear();
}

void Forwarder::connection_stalled(MappedConnection& connection, bool stalled)
{
    if (stalled) {
        // stalled_ counts stalled connections; the link is held and logged only on 0 to 1, and
        // released on 1 to 0, so with two stalled and one recovered it stays held.
        if (stalled_++ == 0) {
            // Every session shares the relay connection: holding it back is
            // the last resort when one local program does not keep up.
            ++context_.traffic.relay_read_stalls;
            context_.diagnostics.err("relay reads paused: local connection " + std::to_string(connection.id()) +
                                   " is not taking its data");
            if (link_)
                link_->hold_reading(hold_backpressure);
        }
        return;
    }
    // Every connection reports the end of its stall once, after its start:
    // a count that would go below zero means the reads were let go early.
    assert(stalled_ > 0);
    if (stalled_ > 0 && --stalled_ == 0) {
        context_.diagnostics.err("relay reads resumed");
        if (link_)
            link_->release_reading(hold_backpressure);
    }
}

// ---- Sessions and sends ----

std::uint64_t Forwarder::next_session_id()
{
    // Milliseconds since 1970, bumped past the last id so that connections
    // accepted in the same millisecond still get distinct ids.
    auto id = static_cast<std::uint64_t>(context_.timings.now_ms());
    // With now at 1000 ms and last id 1000, the id is 1001; a second call in that millisecond
    // gives 1002.
    if (id <= last_session_id_)
        id = last_session_id_ + 1;
    last_session_id_ = id;
    return id;
}

void Forwarder::start_session(Server& server, TcpSocket socket)
{
    // Until the relay says otherwise, a session may start under flow control.
    const auto flow = relay_flow_ == false ? Session::Flow::legacy : Session::Flow::pending;
    auto session = std::make_shared<Session>(*this, std::move(socket), next_session_id(), server.port(),
                                             server.map_index(), server.access(), flow);
    sessions_[session->id()] = session;
    publish_counts();
    session->start();
}

void Forwarder::remove_session(std::uint64_t id, const Session* session)
{
    // Erased only when the entry is still this object, so a connection that replaced one of the
    // same id is not removed by the old one's exit.
    if (auto it = sessions_.find(id); it != sessions_.end() && it->second.get() == session)
        sessions_.erase(it);
    publish_counts();
}

void Forwarder::remove_service_connection(std::uint64_t id, const ServiceConnect* connection)
{
    if (auto it = services_.find(id); it != services_.end() && it->second.get() == connection)
        services_.erase(it);
    publish_counts();
}

void Forwarder::count_sent(std::size_t bytes) { TrafficCounters::add(context_.traffic.sent_bytes, bytes); }

void Forwarder::send_frame(FramePtr frame)
{
    // Without an open link the frame is dropped silently and not counted.
    if (!link_ || !link_->is_open())
        return;
    // Counted before the send, so that whoever sees the frame sees the count.
    count_sent(frame->size + protocol::frame_header_size);
    link_->send_frame(std::move(frame));
}

void Forwarder::send_counted(std::string text)
{
    if (!link_ || !link_->is_open()) {
        context_.diagnostics.out("send failed: not connected");
        return;
    }
    // Counted by text length; send_text and send_credit do not count.
    count_sent(text.size());
    link_->send_text(std::move(text));
}

void Forwarder::send_credit(const protocol::Credit& credit)
{
    // Credits are sent without counting and without a log line when there is no link.
    if (link_)
        link_->send_text(protocol::encode_credit(credit), true);
}

void Forwarder::send_text(std::string text)
{
    if (!link_ || !link_->send_text(std::move(text)))
        context_.diagnostics.out("send failed: not connected");
}

}  // namespace tunvex
