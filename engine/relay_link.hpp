// One WebSocket connection to the relay side, in either role: connecting
// (client) or accepted by the listening role (server). It owns the one
// writer of its stream: text messages, data frames, keep-alives and the
// close all go through one queue, written in order. Text and data frames are
// written straight into the stream's output; only keep-alives and the close
// go through the WebSocket layer, into room the output keeps for them, so
// that its reads never wait behind a peer that does not read.
//
// Messages are read a piece at a time: one larger than `max_message` is
// skipped (and reported) instead of ending the connection, so a peer that
// sends one again after every reconnect cannot keep the engine offline.
#pragma once

#include "engine/connection_problem.hpp"
#include "net/asio_types.hpp"
#include "net/buffered_stream.hpp"
#include "engine/frame_pool.hpp"
#include "net/output_queue.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream_fwd.hpp>

#include <chrono>
#include <memory>
#include <span>
#include <string>

namespace tunvex {

class RelayLink;

// What a link reports. Exactly one of fail (before open) and close (after
// open) is reported per link, unless the link was aborted.
class RelayLinkHandler {
public:
    virtual ~RelayLinkHandler() = default;
    virtual void on_link_open(const std::shared_ptr<RelayLink>& link) = 0;
    virtual void on_link_fail(const std::shared_ptr<RelayLink>& link, const std::string& reason) = 0;
    virtual void on_link_close(const std::shared_ptr<RelayLink>& link, const std::string& reason) = 0;
    virtual void on_link_message(RelayLink& link, std::span<const std::uint8_t> bytes, bool text) = 0;
    // The write queue fell below its low watermark after being above the high one.
    virtual void on_link_drained() = 0;
    // The link is about to wait for the network (or holds its reads): what
    // its messages so far produced may go out now.
    virtual void on_link_idle() = 0;
    // A message longer than the link takes was skipped.
    virtual void on_link_oversized(std::uint64_t bytes, bool text) = 0;
};

enum class LinkRole { connecting, listening };

// Reasons for holding back the reading of the connection; reading resumes
// when no reason is left.
enum ReadHold : unsigned { hold_pacing = 1u, hold_backpressure = 2u };

class RelayLink : public std::enable_shared_from_this<RelayLink> {
public:
    using tcp = boost::asio::ip::tcp;
    using Stream = boost::beast::websocket::stream<BufferedStream, false>;

    // Largest message taken from the peer; longer ones are skipped.
    static constexpr std::size_t max_message = std::size_t{4} << 20;
    // Most bytes of a message one read hands over.
    static constexpr std::size_t read_piece = std::size_t{64} << 10;
    // Local reads stop above the high watermark of queued bytes and resume
    // below the low one.
    static constexpr std::size_t queue_high = std::size_t{1} << 20;
    static constexpr std::size_t queue_low = std::size_t{256} << 10;

    // Connecting role.
    RelayLink(boost::asio::io_context& ctx, RelayLinkHandler& handler);
    // Listening role, for a TCP connection just accepted.
    RelayLink(TcpSocket socket, RelayLinkHandler& handler);
    ~RelayLink();
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    // Resolves, connects and shakes hands with ws://host:port/, or with
    // wss://host:port/ when given a TLS context: the relay's certificate must
    // then chain to the context's CAs and name `host`, or the link fails.
    void connect(std::string host, std::string port, std::chrono::milliseconds timeout,
                 std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
    // Answers the peer's WebSocket handshake.
    void accept(std::chrono::milliseconds timeout);

    LinkRole role() const { return role_; }
    // The relay's device key challenge from the handshake (connecting role); empty when it sent none.
    const std::string& key_challenge() const { return key_challenge_; }
    bool is_open() const { return open_ && !closing_; }
    // After a failed connect: what the TLS handshake held against the relay.
    ConnectionProblem problem() const { return problem_; }

    // False when the connection is not open (nothing is queued then).
    // `urgent`: sent without waiting for the batch (the peer waits on it).
    bool send_text(std::string text, bool urgent = false);
    bool send_frame(FramePtr frame);
    // An empty ping (connecting role) or unsolicited pong (listening role).
    bool send_keepalive();
    // Close code 1000 with an empty reason, after what is queued.
    bool close();
    // Drops the connection at once, reporting nothing.
    void abort();

    // Data frames from now on go masked with the key 0 (connecting role):
    // for a relay that forwards such frames without touching their payload.
    // Unpredictable keys protect intermediaries that serve browsers, which
    // have no place between an engine and its relay.
    void use_zero_data_mask() { zero_data_mask_ = true; }

    void hold_reading(unsigned reason);
    void release_reading(unsigned reason);
    bool writable() const { return !queue_.above_high(); }
    std::size_t queued_bytes() const { return queue_.bytes(); }

private:
    enum class Kind : std::uint8_t { text, frame, keepalive, close };
    struct Outgoing {
        Kind kind = Kind::text;
        std::string text;
        FramePtr frame;
        bool urgent = false;
    };

    void configure_stream();
    void start_batching();
    void on_resolve(const boost::system::error_code& ec, tcp::resolver::results_type results);
    void on_connect(const boost::system::error_code& ec);
    void on_tls_handshake(const boost::system::error_code& ec);
    void start_websocket_handshake();
    void on_handshake(const boost::system::error_code& ec);
    void on_timeout(const boost::system::error_code& ec);
    void opened();
    void failed(const std::string& reason);
    void ended(const std::string& reason);

    void do_read();
    void on_read(const boost::system::error_code& ec, std::size_t n);
    void read_buffered_frames();
    bool enqueue(Outgoing item, std::size_t bytes);
    void do_write();
    void start_layer_write(Outgoing& item);
    bool write_in_place(std::uint8_t opcode, std::span<const std::uint8_t> payload);
    void written();
    void on_write(const boost::system::error_code& ec);

    LinkRole role_;
    RelayLinkHandler& handler_;
    std::unique_ptr<Stream> ws_;
    std::unique_ptr<tcp::resolver> resolver_;
    boost::asio::steady_timer timer_;
    std::string host_header_;
    std::string host_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    boost::beast::http::response<boost::beast::http::string_body> handshake_response_;
    std::string key_challenge_;
    ConnectionProblem problem_ = ConnectionProblem::none;

    boost::beast::flat_buffer read_buffer_;
    std::uint64_t skipping_ = 0;  // bytes of an oversized message skipped so far
    OutputQueue<Outgoing> queue_{{queue_low, queue_high, 0}};
    bool writing_ = false;
    bool layer_writing_ = false;  // the WebSocket layer writes the front item
    bool reading_ = false;
    unsigned holds_ = 0;
    bool open_ = false;
    bool closing_ = false;
    bool finished_ = false;
    std::uint64_t mask_state_;  // masking keys of the frames written in place
    bool zero_data_mask_ = false;
};

}  // namespace tunvex
