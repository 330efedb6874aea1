// The relay: accepts WebSocket connections, dispatches their messages to the
// handlers and owns everything a running relay holds. One io_context thread
// runs it all; only password hashing happens on a worker thread.
#pragma once

#include "relay/cluster/cluster_node.hpp"
#include "relay/cluster/node_links.hpp"
#include "relay/connection_events.hpp"
#include "relay/confirmed_writes.hpp"
#include "relay/connection_gate.hpp"
#include "relay/connection_shared.hpp"
#include "relay/directory.hpp"
#include "relay/listener.hpp"
#include "relay/management.hpp"
#include "relay/map_publisher.hpp"
#include "relay/memory_return.hpp"
#include "relay/online_devices.hpp"
#include "relay/organization_commands.hpp"
#include "relay/organizations.hpp"
#include "relay/password_attempts.hpp"
#include "relay/password_hasher.hpp"
#include "relay/registration_handler.hpp"
#include "relay/relay_metrics.hpp"
#include "relay/relay_store.hpp"
#include "relay/session_router.hpp"
#include "relay/visibility.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tunvex::relay {

struct RelayOptions {
    std::optional<int> port;  // overrides the stored port for this run
    // With a context, the relay speaks TLS (wss): on the main port, or only
    // on `tls_port` when that is set (the main port then stays plain).
    std::shared_ptr<boost::asio::ssl::context> tls;
    std::optional<int> tls_port;
    RelayTiming timing;
    OutputLimits limits;
    HashCost hash_cost = HashCost::interactive();
    // Set: this relay is one node of a cluster.
    std::optional<cluster::ClusterOptions> cluster;
};

class RelayServer final : public ConnectionEvents, public ServerControl {
public:
    // The relay must outlive every run of `io`.
    RelayServer(boost::asio::io_context& io, RelayStore& store, RelayLog& log, RelayOptions options);
    ~RelayServer() override;

    // Starts listening; throws boost::system::system_error when it cannot.
    void start();
    unsigned short port() const;
    // The TLS port when `tls_port` was set, else 0.
    unsigned short tls_port() const;
    // Closes every connection (1001), flushes the database, then runs
    // `on_stopped`. Nothing is left on the io_context afterwards.
    void shutdown();
    void set_on_stopped(std::function<void()> on_stopped) { on_stopped_ = std::move(on_stopped); }

    const RelayCounters& counters() const { return shared_->counters; }
    std::size_t connection_count() const { return connections_.size(); }
    // On the relay's thread only.
    MetricsSnapshot metrics() const;

    void on_open(DeviceConnection& connection) override;
    void on_text(DeviceConnection& connection, std::string_view text) override;
    void on_binary(DeviceConnection& connection, std::span<std::uint8_t> message,
                   const std::uint8_t* mask_key) override;
    void on_closed(DeviceConnection& connection) override;

    RelayStatus status() const override;
    void change_settings(const RelaySettings& settings) override;
    void exit() override;

private:
    boost::system::error_code listen(int port);
    void start_accepting(Listener& listener, bool secure);
    void on_socket(TcpSocket socket, bool secure);
    void close_listeners();
    // The connection gate's verdict; refused sockets are closed at once.
    bool admit(TcpSocket& socket);
    void apply_settings();
    void finish_shutdown();
    void arm_route_sweep();
    // "cap:": what the device speaks of the protocol's extensions.
    void on_capabilities(DeviceConnection& connection, std::string_view payload);
    // The device logged in on another node: its connection here ends.
    void on_moved(const cluster::DeviceClaim& claim);
    // Takes `next` as the settings in force and tells the devices.
    void adopt_settings(const RelaySettings& next);
    // Another node stored these settings.
    void on_remote_settings(RelaySettings stored);

    boost::asio::io_context& io_;
    RelayStore& store_;
    RelayLog& log_;
    RelayOptions options_;
    RelaySettings settings_;
    std::int64_t start_time_;
    std::shared_ptr<ConnectionShared> shared_;
    MemoryReturn memory_return_;

    Directory directory_;
    Organizations organizations_;
    Visibility visibility_;
    OnlineDevices online_;
    MapPublisher maps_;
    SessionRouter router_;
    DeviceKeys keys_;
    ConfirmedWrites confirmed_writes_;
    PasswordHasher hasher_;
    OrganizationCommands organization_commands_;
    RegistrationHandler registration_;
    Management management_;

    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Listener> tls_listener_;
    ConnectionGate gate_;
    PasswordAttempts password_attempts_;
    boost::asio::steady_timer shutdown_timer_;
    boost::asio::steady_timer route_sweep_;
    std::unordered_map<std::uint64_t, std::weak_ptr<DeviceConnection>> connections_;
    std::uint64_t next_serial_ = 1;
    bool stopping_ = false;
    bool stopped_ = false;
    std::function<void()> on_stopped_;
    std::unique_ptr<cluster::ClusterNode> cluster_;
    // Set on a cluster node with a node address: sessions across nodes.
    std::unique_ptr<cluster::NodeLinks> links_;
    // Watched by the handlers of the timers and posts above: they do nothing once the server is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tunvex::relay
