// One run of the engine: its event loop's timer, the relay connection of the
// chosen role (or the acceptor of the listening role), the open, close and
// fail handling, the keep-alive and the logout steps. The engine makes a
// new run after every lost connection.
#pragma once

#include "net/asio_types.hpp"
#include "engine/device_key.hpp"
#include "engine/message_dispatch.hpp"
#include "engine/relay_link.hpp"
#include "model/records.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tunvex {

struct EngineState;

// Host and port of a relay address ("host:port", "[v6]:port" or "host"),
// optionally after "ws://" or "wss://" (TLS; port 443 when none is given).
struct RelayEndpoint {
    std::string host;
    std::string port;
    bool tls = false;
};
// nullopt and a reason when the address is malformed.
std::optional<RelayEndpoint> parse_relay_address(const std::string& address, std::string& reason);

// Owned by a shared_ptr: its timers and acceptor hold it weakly, so a
// handler that completes after the run has gone finds nothing to touch.
class RelayRun final : public RelayLinkHandler, public std::enable_shared_from_this<RelayRun> {
public:
    RelayRun(EngineState& state, boost::asio::io_context& ctx, LinkRole role);
    ~RelayRun() override;

    // Timer, settings, then connect or listen. `record` null: config.ini.
    // Throws when the settings cannot be read or the listening socket bound.
    void start(tunvexservice::ForwardInfo* record);
    // After the loop has stopped: drops connections and mapped traffic.
    void finish();

    // Sends on the current connection; a failure is written to standard output.
    void send_text(std::string text);
    void send_registration();
    void send_registration_on(RelayLink& link);
    // "qry:restart": close the current connection as the relay asked.
    void close_current();
    // Queued by restart_engine: log out, close, end the run.
    void logout_step();
    // Log out when connected, close, then end the run (and run_engine).
    void log_out_and_end();

    void on_link_open(const std::shared_ptr<RelayLink>& link) override;
    void on_link_fail(const std::shared_ptr<RelayLink>& link, const std::string& reason) override;
    void on_link_close(const std::shared_ptr<RelayLink>& link, const std::string& reason) override;
    void on_link_message(RelayLink& link, std::span<const std::uint8_t> bytes, bool text) override;
    void on_link_drained() override;
    void on_link_idle() override;
    void on_link_oversized(std::uint64_t bytes, bool text) override;

private:
    void configure(tunvexservice::ForwardInfo* record);
    void start_connecting();
    // Ends the run after the fail wait, like an unreachable relay, so that
    // the next run reads config.ini again.
    void fail_run(const std::string& line);
    // An address of several could not be used: try the next one, or end the
    // run after the fail wait when every address of the round has failed.
    void next_address_after(const std::string& line);
    // Ends the run after the fail wait, writing `line` first when not empty.
    void end_after_fail_wait(std::string line);
    // The key this device proves its ID with; none when its file is unusable.
    void load_device_key();
    void start_listening();
    void do_accept();
    void arm_timer();
    void on_tick(const boost::system::error_code& ec);
    void keep_alive(std::int64_t tick_ms);
    void end_after_close(std::shared_ptr<RelayLink> link);

    EngineState& state_;
    boost::asio::io_context& ctx_;
    const LinkRole role_;
    MessageDispatch dispatch_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer fail_timer_;
    boost::asio::steady_timer close_timer_;
    std::optional<TcpAcceptor> acceptor_;
    std::shared_ptr<RelayLink> current_;
    std::vector<std::shared_ptr<RelayLink>> links_;
    std::shared_ptr<RelayLink> closing_link_;
    std::optional<DeviceKey> device_key_;
    bool ending_ = false;
};

}  // namespace tunvex
