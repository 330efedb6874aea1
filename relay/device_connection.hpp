// One device's WebSocket connection: the read loop, the output queue with
// its watermarks, the idle and login rules, the hold limit and the close
// handshake.
//
// Everything the relay sends is written straight into the socket's output
// (text and data frames alike), in order; what finds no room waits in the
// queue until a send frees some. The WebSocket layer itself only writes its
// control frames (pongs, the close), into room the output keeps for them,
// so its reads never wait for a device that does not read.
#pragma once

#include "net/buffered_stream.hpp"
#include "net/output_queue.hpp"
#include "relay/connection_events.hpp"
#include "relay/connection_shared.hpp"
#include "relay/key_proof_state.hpp"
#include "relay/route_peer.hpp"
#include "relay/route_table.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <span>
#include <string>

namespace tunvex::relay {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

class DeviceConnection : public std::enable_shared_from_this<DeviceConnection>, public RoutePeer {
public:
    using timer_type = asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  asio::wait_traits<std::chrono::steady_clock>,
                                                  IoExecutor>;

    // With `tls`, the connection shakes hands over TLS before the WebSocket layer.
    DeviceConnection(TcpSocket socket, std::shared_ptr<ConnectionShared> shared,
                     ConnectionEvents& events, std::uint64_t serial,
                     std::shared_ptr<asio::ssl::context> tls = nullptr);
    ~DeviceConnection();

    // Accepts the WebSocket handshake, then reads.
    void start();

    std::uint64_t serial() const { return serial_; }
    // The WebSocket handshake completed.
    bool opened() const { return opened_; }
    const asio::ip::address& address() const { return address_; }
    // "address:port" for log lines.
    const std::string& peer_text() const { return peer_text_; }

    // Empty until the connection logged in.
    const std::string& device_id() const { return device_id_; }
    void set_device(const std::string& device_id, int ping_interval);
    void clear_device() { device_id_.clear(); }

    // Per-connection state of the organization and session handlers.
    std::string& managed_org() { return managed_org_; }
    bool& hashing() { return hashing_; }
    RouteTable& routes() override { return routes_; }
    // What the device said it speaks of the protocol's extensions ("cap:").
    DeviceCapabilities& capabilities() { return capabilities_; }
    // The device key challenge of this connection and what the device proved with it.
    KeyProofState& key_proof() { return key_proof_; }
    const DeviceCapabilities& capabilities() const { return capabilities_; }

    void send_text(std::string_view text) override;
    // Sent without waiting for the batch: the device waits on it (credit).
    void send_urgent_text(std::string_view text) override;
    void send(MessagePtr message);
    // Sends a data frame under the session id `session`: written straight
    // into the socket's output when nothing waits in the queue before it
    // (a large unmasked one straight to the socket when nothing waits in the
    // output either). With a `mask_key` the frame's bytes still carry the
    // sender's mask; without, its session id is rewritten where it lies.
    void send_frame(std::span<std::uint8_t> frame, const std::uint8_t* mask_key, std::uint64_t session) override;
    // Closes after what is queued has been sent (or the close timeout ran out).
    void close(websocket::close_code code, std::string reason);
    // Cuts the connection off at once.
    void abort(std::string reason);
    bool closing() const { return closing_ || finished_; }
    const std::string& close_reason() const { return close_reason_; }

    std::size_t unsent() const { return queue_.bytes() + ws_.next_layer().unsent(); }
    bool congested() const override { return unsent() > shared_->limits.high_watermark; }
    // Stops reading feeder until this connection has drained below the low mark.
    void hold_feeder(RoutePeer& feeder) override;
    std::weak_ptr<RoutePeer> weak_peer() override { return weak_from_this(); }
    std::string describe() const override { return peer_text_ + " " + device_id_; }

private:
    void on_tls_handshake(error_code ec);
    void accept_websocket();
    void on_accept(error_code ec);
    void do_read();
    // The network has something after a wait that held no read buffer.
    void on_input(error_code ec);
    // Reads the next message through the WebSocket layer.
    void read_message();
    void on_read(error_code ec, std::size_t bytes);
    bool may_read() const { return !finished_ && !closing_ && !reading_held() && !pacing_; }
    void read_buffered_frames();
    void pace(std::size_t bytes);
    void count_sent(std::size_t bytes);
    void note_peak();
    // Writes queued messages into the socket's output while it has room.
    void do_write();
    // A message too long to write in place goes through the WebSocket layer.
    void on_layer_write(error_code ec, std::size_t bytes);
    // The front of the queue has been handed to the socket's output.
    void written();
    void start_close();
    void on_close(error_code ec);
    void finish();
    void resumed();
    void reading_released() override { resumed(); }

    // The idle, login and hold rules share one timer.
    void arm_timer();
    void arm_timer_at(std::chrono::steady_clock::time_point when);
    void on_timer(error_code ec);
    std::chrono::steady_clock::duration idle_limit() const;
    std::chrono::steady_clock::time_point idle_deadline() const;
    // Whether the device was cut off for holding its senders too long.
    bool check_hold(std::chrono::steady_clock::time_point now);

    // Declared first so that it is destroyed last: queued messages go back to its pool.
    std::shared_ptr<ConnectionShared> shared_;
    ConnectionEvents& events_;
    const std::uint64_t serial_;
    std::shared_ptr<asio::ssl::context> tls_;
    websocket::stream<BufferedStream, false> ws_;
    asio::ip::address address_;
    std::string peer_text_;
    timer_type timer_;
    timer_type pace_timer_;

    std::string device_id_;
    int ping_interval_ = 0;
    bool logged_in_ = false;
    std::string managed_org_;
    bool hashing_ = false;
    RouteTable routes_;
    DeviceCapabilities capabilities_;
    KeyProofState key_proof_;

    boost::beast::flat_buffer read_buffer_;
    // Counts each message's charge; its level includes what the stream holds unsent.
    OutputQueue<MessagePtr> queue_;
    std::chrono::steady_clock::time_point last_pause_log_{};

    std::chrono::steady_clock::time_point opened_at_{};
    // Reading resumed after a hold or a pacing pause: the idle rule counts from here.
    std::chrono::steady_clock::time_point resumed_at_{};
    // While this connection holds feeders: its output at the last check, and when it last moved.
    std::uint64_t hold_sent_seen_ = 0;
    std::chrono::steady_clock::time_point hold_progress_at_{};
    bool opened_ = false;
    bool reading_ = false;
    bool layer_writing_ = false;
    bool pacing_ = false;
    bool closing_ = false;
    bool close_started_ = false;
    bool finished_ = false;
    websocket::close_code close_code_ = websocket::close_code::normal;
    std::string close_reason_;
};

}  // namespace tunvex::relay
