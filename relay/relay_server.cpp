/*
 * Runs the relay on one io_context and ties its parts together. Accepted sockets pass the
 * connection gate and become DeviceConnections, held by serial in connections_. Their text
 * messages are classified and sent to management, registration, device keys, the router, maps or
 * organization commands, while binary frames go to the router once the device has logged in.
 * Settings loaded from the store feed the shared rate limiters and are broadcast to online devices
 * when they change. On a cluster node, a ClusterNode and optional NodeLinks report presence and
 * carry remote sessions. Shutdown closes the listeners and the connections, aborts stragglers
 * after a timeout, and finishes once. Asynchronous callbacks hold a weak_ptr to alive_ and do
 * nothing once the server is gone.
 */
#include "relay/relay_server.hpp"

#include "protocol/management_messages.hpp"
#include "protocol/relay_notices.hpp"
#include "protocol/text_message.hpp"
#include "relay/device_connection.hpp"
#include "relay/memory_return.hpp"

#include <boost/asio/post.hpp>

#include <chrono>

namespace tunvex::relay {

namespace ip = asio::ip;

namespace {

// Wall-clock seconds since 1970, used for the start time and the status reply's current time.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Session traffic never waits for the store; a device's other commands keep
// their order behind its writes.
bool is_session_traffic(protocol::MessageKind kind)
{
    using protocol::MessageKind;
    // These kinds skip the wait on a device's pending store writes. Every other command waits
    // behind them.
    return kind == MessageKind::access_request || kind == MessageKind::service_close ||
           kind == MessageKind::session_close || kind == MessageKind::session_error || kind == MessageKind::credit;
}

}  // namespace

// Several initializers use other members (shared_, directory_, organizations_, visibility_,
// online_, confirmed_writes_), so those members must come earlier in the class's declaration
// order. confirmed_writes_ feeds held-back messages back into on_text. Map retention in days is
// turned into hours, so 30 days gives 720 h.
RelayServer::RelayServer(asio::io_context& io, RelayStore& store, RelayLog& log, RelayOptions options)
    : io_(io),
      store_(store),
      log_(log),
      options_(options),
      settings_(store.settings()),
      start_time_(now_seconds()),
      shared_(std::make_shared<ConnectionShared>(io.get_executor(), log, options.timing, options.limits)),
      memory_return_(io.get_executor(), shared_->pool, *shared_->flush_group->buffers(),
                     options.timing.close_timeout + std::chrono::seconds(1)),
      directory_(store),
      organizations_(store),
      visibility_(directory_, organizations_, settings_,
                  std::chrono::hours(24) * store.capacity_limits().map_retention_days),
      maps_(io.get_executor(), options.timing.map_push_interval, directory_, visibility_, online_, log),
      router_(directory_, visibility_, online_, log,
              static_cast<std::size_t>(store.capacity_limits().sessions_per_device)),
      keys_(store),
      confirmed_writes_(io.get_executor(), store, [this](DeviceConnection& c, std::string_view m) { on_text(c, m); }),
      hasher_(io.get_executor(), options.hash_cost),
      organization_commands_(organizations_, online_, maps_, hasher_, confirmed_writes_, log),
      registration_(io.get_executor(), directory_, online_, maps_, router_, keys_, confirmed_writes_, settings_, log),
      management_(*this),
      gate_(store.guard_limits().connect_rate, store.guard_limits().connect_burst),
      password_attempts_(store.guard_limits()),
      shutdown_timer_(io),
      route_sweep_(io)
{
    // Puts the stored rates and ping interval into the shared state before any connection exists.
    apply_settings();
    if (options_.cluster) {
        cluster_ = std::make_unique<cluster::ClusterNode>(
            io.get_executor(), *options_.cluster, log,
            [this](const cluster::DeviceClaim& claim) { on_moved(claim); },
            cluster::RelayState{directory_, organizations_, maps_,
                                [this](const RelaySettings& s) { on_remote_settings(s); }});
        // Every online or offline change is reported to the cluster node.
        online_.set_observer([this](const std::string& id, bool online) {
            online ? cluster_->device_online(id) : cluster_->device_offline(id);
        });
        const auto& c = *options_.cluster;
        // Without a node address there are no links, and the router gets no remote route.
        if (!c.node_address.empty()) {
            links_ = std::make_unique<cluster::NodeLinks>(
                io, shared_, router_, log, cluster::LinkOptions{c.node_id, c.database, c.node_address, c.secret});
            router_.set_remote([this](const std::string& device_id) { return links_->route_to(device_id); });
        }
    }
}

// Closing the listeners drops their accept callbacks, which capture this.
RelayServer::~RelayServer() { close_listeners(); }

// Another node now holds the device, so its connection here is closed. Nothing is done when the
// device isn't online here or its connection is already closing.
void RelayServer::on_moved(const cluster::DeviceClaim& claim)
{
    DeviceConnection* c = online_.find(claim.device_id);
    if (!c || c->closing())
        return;
    log_.line("device " + claim.device_id + " logged in on node " + claim.node_id + "; closing its connection here");
    c->close(websocket::close_code::normal, "logged in on node " + claim.node_id);
}

void RelayServer::close_listeners()
{
    if (listener_)
        listener_->close();
    if (tls_listener_)
        tls_listener_->close();
}

void RelayServer::start()
{
    // A port given on the command line wins over the stored one for this run, and a failure to
    // listen throws.
    const int port = options_.port.value_or(settings_.port);
    if (auto ec = listen(port))
        throw boost::system::system_error(ec, "cannot listen on port " + std::to_string(port));
    // The main port speaks TLS only when there is TLS and no separate TLS port.
    const bool main_secure = options_.tls && !options_.tls_port;
    log_.line("listening on port " + std::to_string(this->port()) + (main_secure ? " (TLS)" : ""));
    if (options_.tls && options_.tls_port) {
        boost::system::error_code ec;
        tls_listener_ = Listener::open(io_, *options_.tls_port, ec);
        if (ec)
            throw boost::system::system_error(ec, "cannot listen on TLS port " + std::to_string(*options_.tls_port));
        start_accepting(*tls_listener_, true);
        log_.line("listening on TLS port " + std::to_string(tls_port()));
    }
    if (links_)
        links_->start();
    arm_route_sweep();
}

// Checks four times per limit for routes left unanswered, then re-arms itself. For example, a 20 s
// limit gives a sweep every 5 s.
void RelayServer::arm_route_sweep()
{
    const auto limit = options_.timing.unanswered_route_limit;
    route_sweep_.expires_after(limit / 4);
    route_sweep_.async_wait([this, limit, alive = std::weak_ptr(alive_)](boost::system::error_code ec) {
        // A cancelled timer, a stopping server or a destroyed server ends the chain.
        if (alive.expired() || ec || stopping_)
            return;
        router_.end_unanswered(std::chrono::steady_clock::now(), limit);
        arm_route_sweep();
    });
}

unsigned short RelayServer::port() const { return listener_ ? listener_->port() : 0; }

unsigned short RelayServer::tls_port() const { return tls_listener_ ? tls_listener_->port() : 0; }

// The new listener opens before the old one closes, so a failed move leaves the old port listening
// and returns the error.
boost::system::error_code RelayServer::listen(int port)
{
    boost::system::error_code ec;
    auto listener = Listener::open(io_, port, ec);
    if (ec)
        return ec;
    if (listener_)
        listener_->close();
    listener_ = std::move(listener);
    start_accepting(*listener_, options_.tls && !options_.tls_port);
    return {};
}

void RelayServer::start_accepting(Listener& listener, bool secure)
{
    // The listener drops this callback when closed, which the server does before it goes.
    listener.start([this, secure](TcpSocket socket) { on_socket(std::move(socket), secure); });
}

// Asks the gate whether the peer's address may connect now. Only the first refusal in a run is
// logged; later refusals just close the socket.
bool RelayServer::admit(TcpSocket& socket)
{
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec)
        return false;
    const auto verdict = gate_.check(peer.address(), std::chrono::steady_clock::now());
    if (verdict == ConnectionGate::Verdict::admit)
        return true;
    if (verdict == ConnectionGate::Verdict::refuse_first)
        log_.line("refusing new connections from " + ConnectionGate::source_of(peer.address()) + ": too many too fast");
    socket.close(ec);
    return false;
}

void RelayServer::on_socket(TcpSocket socket, bool secure)
{
    if (stopping_ || !admit(socket))
        return;
    // Each connection gets the next serial as its key in connections_, and a TLS context only when
    // accepted on a secure listener.
    auto connection = std::make_shared<DeviceConnection>(std::move(socket), shared_, *this, next_serial_++,
                                                         secure ? options_.tls : nullptr);
    connections_.emplace(connection->serial(), connection);
    connection->start();
}

void RelayServer::apply_settings()
{
    shared_->upload.set_rate(bytes_per_second(settings_.server_upload));
    shared_->download.set_rate(bytes_per_second(settings_.server_download));
    shared_->server_ping_interval = settings_.ping_interval;
}

void RelayServer::on_open(DeviceConnection& c) { log_.line("connect " + c.peer_text()); }

// Order matters here. First, non-session commands are held behind the device's pending store
// writes; wait_if_busy returns true when it has taken the message, and confirmed_writes_ later
// replays it through this method. Next, group claims from a logged-in device pass the
// password-attempt limit. Then come the kinds allowed before log-in, and finally the rest, which
// need a device ID. An exception drops only this message.
void RelayServer::on_text(DeviceConnection& c, std::string_view text)
{
    try {
        using protocol::MessageKind;
        const protocol::TextMessage m = protocol::classify(text);
        if (!is_session_traffic(m.kind) && confirmed_writes_.wait_if_busy(c, text))
            return;
        if (m.kind == MessageKind::group_claim && !c.device_id().empty() &&
            !password_attempts_.admit(c.device_id(), c.address(), std::chrono::steady_clock::now())) {
            // Answered as wrong, unchecked.
            c.send_text(protocol::encode_operation(protocol::Notification::group_claim_refused));
            return;
        }
        switch (m.kind) {
        case MessageKind::query: management_.handle(c, m.payload); return;
        case MessageKind::registration: registration_.on_log(c, m.payload); return;
        // A key proof counts only before log-in, and is ignored afterwards.
        case MessageKind::key_proof:
            if (c.device_id().empty())
                keys_.on_key(c.key_proof(), m.payload);
            return;
        case MessageKind::capability: on_capabilities(c, m.payload); return;
        default: break;
        }
        if (c.device_id().empty())
            return;  // nothing else counts before the log-in
        switch (m.kind) {
        case MessageKind::access_request: router_.on_prc(c, m.payload); break;
        case MessageKind::service_close: router_.on_sclose(c, m.payload); break;
        case MessageKind::session_close: router_.on_close(c, m.payload); break;
        case MessageKind::session_error: router_.on_err(c, m.payload); break;
        case MessageKind::credit: router_.on_credit(c, m.payload); break;
        case MessageKind::add_device: registration_.on_dvs(c, m.payload); break;
        case MessageKind::require_map: maps_.send_to(c.device_id()); break;
        case MessageKind::logout: c.close(websocket::close_code::normal, "logout"); break;
        // Organization commands receive the whole text, not just the payload.
        default: organization_commands_.handle(c, text); break;
        }
    } catch (const std::exception& e) {
        // A failed database write drops the message; the relay goes on.
        log_.line("error handling a message from " + c.peer_text() + ": " + e.what());
    }
}

void RelayServer::on_binary(DeviceConnection& c, std::span<std::uint8_t> message, const std::uint8_t* mask_key)
{
    // Frames from a device that has not logged in are dropped.
    if (!c.device_id().empty())
        router_.on_frame(c, message, mask_key);
}

void RelayServer::on_capabilities(DeviceConnection& c, std::string_view payload)
{
    // Sessions already routed keep what they started with; a device says
    // this before it logs in, so normally there are none.
    auto flow = protocol::parse_capability(payload);
    // A capability message that does not parse is ignored without a reply.
    if (!flow)
        return;
    c.capabilities().flow = flow;
    c.send_text(protocol::relay_capability_message);
}

void RelayServer::on_closed(DeviceConnection& c)
{
    // Erased first, so the emptiness checks below see this connection gone. A registration error
    // while leaving is logged and does not stop the rest.
    connections_.erase(c.serial());
    try {
        registration_.on_disconnect(c);
    } catch (const std::exception& e) {
        log_.line("error while " + c.peer_text() + " left: " + e.what());
    }
    if (connections_.empty())
        memory_return_.last_connection_closed();
    if (stopping_ && connections_.empty())
        finish_shutdown();
}

RelayStatus RelayServer::status() const
{
    RelayStatus s;
    s.online = online_.count();
    s.bytes_received = shared_->counters.bytes_received;
    s.bytes_sent = shared_->counters.bytes_sent;
    s.start_time = start_time_;
    s.now = now_seconds();
    s.port = port();
    s.settings = settings_;
    if (cluster_)
        s.cluster = cluster_->view();
    return s;
}

MetricsSnapshot RelayServer::metrics() const
{
    // sessions_open counts the routes each online device holds as mapper.
    MetricsSnapshot s;
    s.devices_online = online_.count();
    s.connections = connections_.size();
    for (const auto& [id, connection] : online_.all())
        s.sessions_open += connection->routes().as_mapper.size();
    s.organizations = organizations_.count();
    s.logins = registration_.counters();
    s.traffic = shared_->counters;
    s.start_time = start_time_;
    if (cluster_)
        s.cluster = cluster_->view();
    return s;
}

// If the port changes and listening fails, the old port is saved in its place. For example, moving
// from 8109 to a busy 9000 saves 8109 with the other changes. Only after a successful move are
// online devices sent the restart query.
void RelayServer::change_settings(const RelaySettings& wanted)
{
    RelaySettings next = wanted;
    const bool move = next.port != port();
    if (move) {
        if (auto ec = listen(next.port)) {
            log_.line("cannot listen on port " + std::to_string(next.port) + ": " + ec.message());
            next.port = settings_.port;
        } else {
            log_.line("listening on port " + std::to_string(next.port));
        }
    }
    store_.save_settings(next);
    adopt_settings(next);
    if (move && port() == next.port)
        for (const auto& [id, connection] : online_.all())
            connection->send_text(protocol::encode_query(protocol::QueryWord::restart));
}

void RelayServer::adopt_settings(const RelaySettings& next)
{
    // Compared before settings_ is overwritten. Maps are re-pushed to all devices only when
    // visibility changed.
    const bool visibility_changed = next.devices_visible != settings_.devices_visible;
    settings_ = next;
    apply_settings();

    const std::string cfg = cfg_message(settings_);
    for (const auto& [id, connection] : online_.all())
        connection->send_text(cfg);
    if (visibility_changed)
        maps_.push_to_all();
}

// The port is kept before comparing, so a difference that lies only in the port causes no
// re-broadcast.
void RelayServer::on_remote_settings(RelaySettings stored)
{
    // Each node keeps the port it listens on; the rest is the cluster's.
    stored.port = settings_.port;
    if (stored == settings_)
        return;
    log_.line("settings changed on another node");
    adopt_settings(stored);
}

// Posted so that shutdown runs on the io_context's thread whichever thread calls exit.
void RelayServer::exit()
{
    asio::post(io_, [this, alive = std::weak_ptr(alive_)] {
        if (!alive.expired())
            shutdown();
    });
}

// Safe to call twice; only the first call acts. Strong references are collected first, so each
// connection stays alive while it is asked to close.
void RelayServer::shutdown()
{
    if (stopping_)
        return;
    stopping_ = true;
    log_.line("shutting down");
    close_listeners();
    route_sweep_.cancel();
    maps_.cancel();
    if (links_)
        links_->stop();
    std::vector<std::shared_ptr<DeviceConnection>> open;
    for (auto& [serial, weak] : connections_)
        if (auto c = weak.lock())
            open.push_back(std::move(c));
    for (auto& c : open)
        c->close(websocket::close_code::going_away, "relay shutting down");
    // With nothing open, finishing is posted rather than called, so it runs after shutdown
    // returns. Otherwise the last on_closed finishes, or the timer below aborts whatever is left
    // after shutdown_timeout.
    if (connections_.empty()) {
        asio::post(io_, [this, alive = std::weak_ptr(alive_)] {
            if (!alive.expired())
                finish_shutdown();
        });
        return;
    }
    shutdown_timer_.expires_after(options_.timing.shutdown_timeout);
    shutdown_timer_.async_wait([this, alive = std::weak_ptr(alive_)](boost::system::error_code ec) {
        if (alive.expired() || ec)
            return;
        std::vector<std::shared_ptr<DeviceConnection>> left;
        for (auto& [serial, weak] : connections_)
            if (auto c = weak.lock())
                left.push_back(std::move(c));
        for (auto& c : left)
            c->abort("relay shutting down");
    });
}

// Runs once, whichever path reaches it first. A failed checkpoint is logged and the stop still
// completes.
void RelayServer::finish_shutdown()
{
    if (stopped_)
        return;
    stopped_ = true;
    shutdown_timer_.cancel();
    if (cluster_)
        cluster_->stop();
    memory_return_.cancel();
    try {
        store_.checkpoint();
    } catch (const std::exception& e) {
        log_.line(std::string("database checkpoint failed: ") + e.what());
    }
    log_.line("stopped");
    if (on_stopped_)
        on_stopped_();
}

}  // namespace tunvex::relay
