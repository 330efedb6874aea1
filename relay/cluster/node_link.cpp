/*
 * Drives one WebSocket link between two relay nodes, either accepted or dialed. After the TCP and
 * WebSocket handshakes, the acceptor sends hello, the dialer answers with auth, and the acceptor
 * replies with welcome. Only then is the link up and reported to LinkEvents, and a timer aborts it
 * if this takes more than ten seconds. Outgoing messages pass through a watermark queue; they are
 * written into the buffered stream in place when they fit, and through async_write otherwise.
 * abort and finish tear the link down once and release the feeders it holds.
 */
#include "relay/cluster/node_link.hpp"

#include "net/websocket_frame.hpp"
#include "protocol/data_frame.hpp"
#include "relay/cluster/link_messages.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <random>

namespace tunvex::relay::cluster {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// Authentication must be over this soon after the TCP connection.
constexpr auto handshake_limit = std::chrono::seconds(10);
// A link that hears nothing (not even a pong) for this long is dead.
constexpr auto idle_limit = std::chrono::seconds(10);
constexpr std::string_view link_path = "/tunvex-node-link";

}  // namespace

// The accepting constructor: the socket is already connected, and peer_node_ stays empty until
// auth names the peer. The mask seed is forced odd, so the xorshift state never starts at zero,
// where it would stay.
NodeLink::NodeLink(TcpSocket socket, std::shared_ptr<ConnectionShared> shared, LinkEvents& events,
                   LinkIdentity identity)
    : shared_(std::move(shared)),
      events_(events),
      identity_(std::move(identity)),
      dialing_(false),
      ws_(std::move(socket), shared_->flush_group),
      resolver_(ws_.get_executor()),
      timer_(ws_.get_executor()),
      queue_({shared_->limits.low_watermark, shared_->limits.high_watermark, shared_->limits.hard_limit}),
      mask_state_(std::random_device{}() | 1)
{
}

// The dialing constructor: peer_node_ is the node expected to answer, and a hello from any other
// node fails authentication.
NodeLink::NodeLink(asio::io_context::executor_type executor, std::shared_ptr<ConnectionShared> shared,
                   LinkEvents& events, LinkIdentity identity, std::string peer_node)
    : shared_(std::move(shared)),
      events_(events),
      identity_(std::move(identity)),
      dialing_(true),
      ws_(TcpSocket(executor), shared_->flush_group),
      resolver_(executor),
      timer_(executor),
      peer_node_(std::move(peer_node)),
      queue_({shared_->limits.low_watermark, shared_->limits.high_watermark, shared_->limits.hard_limit}),
      mask_state_(std::random_device{}() | 1)
{
}

NodeLink::~NodeLink() = default;

void NodeLink::start_stream()
{
    // When the queue drains below its low watermark, feeders paused by hold_feeder are released.
    queue_.on_low([this] {
        if (holds_feeders())
            release_feeders();
    });
    queue_.on_overflow([this] { abort("output backlog over " + std::to_string(shared_->limits.hard_limit) + " bytes"); });
    auto& stream = ws_.next_layer();
    stream.set_owner(weak_from_this());
    stream.set_idle_hook([group = shared_->flush_group.get()] { group->flush_all(); });
    // When the stream has room again, queued messages that did not fit before are written.
    stream.set_writable_hook([this] {
        queue_.update(ws_.next_layer().unsent());
        if (!queue_.empty() && !layer_writing_)
            do_write();
    });
    error_code ec;
    ws_.next_layer().next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
    // Beast's own timeouts: handshake_limit for the WebSocket handshake, then idle_limit with
    // keep-alive pings.
    ws_.set_option(websocket::stream_base::timeout{handshake_limit, idle_limit, true});
    ws_.read_message_max(shared_->limits.max_message);
    ws_.auto_fragment(false);
    // This timer only enforces authentication; on_timer does nothing once up_ is set.
    timer_.expires_after(handshake_limit);
    timer_.async_wait(beast::bind_front_handler(&NodeLink::on_timer, shared_from_this()));
}

void NodeLink::accept()
{
    start_stream();
    ws_.async_accept(beast::bind_front_handler(&NodeLink::on_opened, shared_from_this()));
}

void NodeLink::dial(const std::string& host, const std::string& port)
{
    start_stream();
    // Each asynchronous step checks finished_ first, because abort or finish may have run while it
    // was pending.
    resolver_.async_resolve(host, port, [self = shared_from_this(), host](error_code ec, auto results) {
        if (self->finished_)
            return;
        if (ec)
            return self->finish("cannot resolve " + host + ": " + ec.message());
        asio::async_connect(self->ws_.next_layer().next_layer(), results,
                            [self, host](error_code e, const auto&) {
                                if (self->finished_)
                                    return;
                                if (e)
                                    return self->finish(e.message());
                                error_code ignored;
                                self->ws_.next_layer().next_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
                                self->ws_.async_handshake(
                                    host, std::string(link_path),
                                    beast::bind_front_handler(&NodeLink::on_opened, self));
                            });
    });
}

void NodeLink::on_opened(error_code ec)
{
    if (finished_)
        return;
    if (ec)
        return finish(ec.message());
    // From here, send() may write at once. Each side draws its own nonce, and only the acceptor
    // speaks first.
    opened_ = true;
    my_nonce_ = new_nonce();
    if (!dialing_)
        send_text(encode_hello(identity_.node_id, my_nonce_));
    do_read();
}

void NodeLink::on_timer(error_code ec)
{
    // ec is set when the timer was cancelled, which both authentication and finish do.
    if (ec || finished_ || up_)
        return;
    abort("not authenticated in time");
}

bool NodeLink::on_greeting(std::string_view text)
{
    constexpr std::string_view hello = "hello:", auth = "auth:", welcome = "welcome:";
    // The dialer accepts one hello, and only from the node it meant to reach. Once peer_nonce_ is
    // set, a second hello matches no branch and fails.
    if (dialing_ && peer_nonce_.empty() && text.starts_with(hello)) {
        const auto greeting = parse_hello(text.substr(hello.size()));
        if (!greeting || greeting->node_id != peer_node_)
            return false;
        peer_nonce_ = greeting->nonce;
        // The dialer's MAC covers its own id, the acceptor's id, the acceptor's nonce and then its
        // own nonce.
        send_text(encode_auth(identity_.node_id, my_nonce_,
                              dialer_mac(identity_.secret, identity_.node_id, peer_node_, peer_nonce_, my_nonce_)));
        return true;
    }
    if (dialing_ && !peer_nonce_.empty() && text.starts_with(welcome)) {
        // The acceptor must prove the secret too, over its own text with the ids and nonces in the
        // other order; a mismatch fails the link.
        const auto expected = acceptor_mac(identity_.secret, peer_node_, identity_.node_id, my_nonce_, peer_nonce_);
        if (!same_mac(text.substr(welcome.size()), expected))
            return false;
        up_ = true;
        timer_.cancel();
        events_.on_link_up(*this);
        return true;
    }
    if (!dialing_ && text.starts_with(auth)) {
        const auto greeting = parse_auth(text.substr(auth.size()));
        // An auth claiming this node's own id is refused, as is one whose MAC does not match the
        // nonce this side sent in hello.
        if (!greeting || greeting->node_id == identity_.node_id ||
            !same_mac(greeting->mac, dialer_mac(identity_.secret, greeting->node_id, identity_.node_id, my_nonce_,
                                                greeting->nonce)))
            return false;
        // The peer's id is learned only here, after its MAC has matched.
        peer_node_ = greeting->node_id;
        send_text(encode_welcome(
            acceptor_mac(identity_.secret, identity_.node_id, peer_node_, greeting->nonce, my_nonce_)));
        up_ = true;
        timer_.cancel();
        events_.on_link_up(*this);
        return true;
    }
    return false;
}

void NodeLink::do_read()
{
    // No read starts while one is pending, before the WebSocket is open, after finish, or while
    // reading is held.
    if (reading_ || finished_ || !opened_ || reading_held())
        return;
    reading_ = true;
    ws_.async_read(read_buffer_, beast::bind_front_handler(&NodeLink::on_read, shared_from_this()));
}

void NodeLink::on_read(error_code ec, std::size_t)
{
    reading_ = false;
    if (finished_)
        return;
    // A normal close by the peer gets a readable reason; other errors keep Beast's message.
    if (ec)
        return finish(ec == websocket::error::closed ? std::string("closed by the other node") : ec.message());
    const auto data = read_buffer_.data();
    // Text carries greetings and control messages; binary frames are accepted only after
    // authentication.
    if (ws_.got_text())
        on_text({static_cast<const char*>(data.data()), data.size()});
    else if (up_)
        events_.on_link_frame(*this, {static_cast<std::uint8_t*>(data.data()), data.size()}, nullptr);
    else
        abort("data before authentication");
    read_buffer_.clear();
    // A buffer grown by a large message is shrunk once it exceeds what the pool keeps, so one big
    // frame does not hold on to its memory.
    if (read_buffer_.capacity() > shared_->pool.max_kept_capacity())
        read_buffer_.shrink_to_fit();
    // Frames already waiting in the stream's input are taken directly before the next async_read.
    read_buffered_frames();
    do_read();
}

void NodeLink::read_buffered_frames()
{
    // As a device connection does: data frames are taken straight from the
    // input, the accepting side's still masked.
    auto& stream = ws_.next_layer();
    while (up_ && !finished_ && !reading_held() && ws_.is_open()) {
        // The dialer receives unmasked frames from the acceptor. The acceptor's input is masked,
        // and its key is passed along with the frame.
        if (dialing_) {
            const auto frame = stream.take_binary_frame(false, shared_->limits.max_message);
            if (!frame)
                return;
            events_.on_link_frame(*this, *frame, nullptr);
        } else {
            const auto frame = stream.take_masked_binary_frame(shared_->limits.max_message);
            if (!frame)
                return;
            events_.on_link_frame(*this, frame->bytes, frame->key);
        }
    }
}

void NodeLink::on_text(std::string_view text)
{
    // Once the link is up, all text goes to the events. Before that, anything that is not the
    // expected next greeting aborts the link.
    if (up_) {
        events_.on_link_text(*this, text);
        return;
    }
    if (!on_greeting(text))
        abort(peer_node_.empty() ? "authentication failed" : "authentication with node " + peer_node_ + " failed");
}

// ---- Output ----

void NodeLink::send_text(std::string_view text)
{
    if (finished_)
        return;
    send(shared_->pool.text(text));
}

void NodeLink::send_urgent_text(std::string_view text)
{
    send_text(text);
    // If the text was already written into the stream, so the queue is empty again, the stream is
    // flushed now; otherwise the text waits behind the queue.
    if (queue_.empty())
        ws_.next_layer().flush_urgent();
}

void NodeLink::send(MessagePtr message)
{
    // Each message is counted by its charge, together with the bytes the stream still holds
    // unsent.
    const std::size_t charge = message->charge();
    queue_.push(std::move(message), charge, ws_.next_layer().unsent());
    // Only the first queued message starts writing; later ones are picked up by the loop in
    // do_write or by the write callbacks.
    if (queue_.size() == 1 && opened_)
        do_write();
}

// Each call advances the 64-bit state with three shifts and takes the top 32 bits of the
// multiplied value as the four key bytes.
void NodeLink::next_mask(std::uint8_t key[4])
{
    // xorshift64*: masking keys need not be secret, only varied.
    mask_state_ ^= mask_state_ >> 12;
    mask_state_ ^= mask_state_ << 25;
    mask_state_ ^= mask_state_ >> 27;
    const auto value = static_cast<std::uint32_t>((mask_state_ * 0x2545F4914F6CDD1DULL) >> 32);
    std::memcpy(key, &value, 4);
}

void NodeLink::send_frame(std::span<std::uint8_t> frame, const std::uint8_t* mask_key, std::uint64_t session)
{
    if (finished_ || !up_)
        return;
    // The frame is written straight into the stream only when nothing is queued, so it never
    // overtakes queued messages; otherwise it is copied into the queue.
    if (queue_.empty() && ws_.is_open()) {
        auto& stream = ws_.next_layer();
        std::uint8_t* payload = nullptr;
        std::uint8_t key[4];
        if (dialing_) {
            next_mask(key);
            // The dialer must mask what it sends, so the frame is re-masked from the incoming key,
            // if any, to a fresh one.
            payload = stream.put_remasked_frame(websocket_frame::opcode_binary, frame, mask_key, key);
        } else {
            // The acceptor sends unmasked frames, unmasking an input frame that still carries its
            // key.
            payload = mask_key ? stream.put_unmasked_frame(websocket_frame::opcode_binary, frame, mask_key)
                               : stream.put_frame(websocket_frame::opcode_binary, frame, false, 0);
        }
        if (payload) {
            // The session id is rewritten in the copied payload. When the frame is masked, bytes 1
            // to 8 are then XORed with key[i % 4]; for example, byte 5 is XORed with key[1].
            protocol::rewrite_session_id(payload, session);
            if (dialing_)  // the id goes out masked like the rest: payload bytes 1..8
                for (int i = 1; i < 9; ++i)
                    payload[i] ^= key[i % 4];
            queue_.update(stream.unsent());
            return;
        }
    }
    send(copy_routed_frame(shared_->pool, frame, mask_key, session));
}

void NodeLink::do_write()
{
    auto& stream = ws_.next_layer();
    while (!queue_.empty() && !finished_ && !layer_writing_) {
        if (!ws_.is_open()) {
            queue_.clear();
            return;
        }
        const Message& m = *queue_.front();
        const auto bytes = m.buffer.cdata();
        const std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const std::uint8_t opcode = m.text ? websocket_frame::opcode_text : websocket_frame::opcode_binary;
        // A message too large to be placed in the stream's buffer goes through Beast's
        // async_write, and the loop stops until on_layer_write.
        if (!BufferedStream::fits_in_place(payload.size(), dialing_)) {
            layer_writing_ = true;
            ws_.text(m.text);
            ws_.async_write(m.buffer.data(), [self = shared_from_this()](error_code ec, std::size_t) {
                self->on_layer_write(ec);
            });
            return;
        }
        std::uint8_t key[4];
        next_mask(key);
        const bool put = dialing_ ? stream.put_remasked_frame(opcode, payload, nullptr, key) != nullptr
                                  : stream.put_frame(opcode, payload, false, 0) != nullptr;
        if (!put)
            return;  // the writable hook brings us back
        // Popped only after the stream took it, so a refused put leaves the message at the front.
        queue_.pop(stream.unsent());
    }
}

void NodeLink::on_layer_write(error_code ec)
{
    layer_writing_ = false;
    if (finished_)
        return;
    if (ec)
        return abort("write failed");
    // The message Beast just wrote is still the front element; popping it lets the loop go on with
    // the next one.
    queue_.pop(ws_.next_layer().unsent());
    do_write();
}

void NodeLink::hold_feeder(RoutePeer& feeder)
{
    // The queue's byte count is refreshed before the feeder is added, so the low-watermark release
    // is judged on current numbers; each pause is counted.
    queue_.update(ws_.next_layer().unsent());
    add_feeder(feeder);
    ++shared_->counters.read_pauses;
}

// ---- End ----

void NodeLink::abort(const std::string& reason)
{
    if (finished_)
        return;
    // Closing the stream at once stops further I/O; the reported teardown runs later on the
    // executor.
    ws_.next_layer().close();
    // Not from inside the caller: it may be routing through this link.
    asio::post(ws_.get_executor(), [self = shared_from_this(), reason] { self->finish(reason); });
}

void NodeLink::finish(const std::string& reason)
{
    if (finished_)
        return;
    // Set before anything else, so finish runs once and the pending handlers that check finished_
    // do nothing.
    finished_ = true;
    up_ = false;
    timer_.cancel();
    resolver_.cancel();
    events_.on_link_down(*this, reason);
    // Feeders held by this link are let go so that their reads can resume.
    release_feeders();
    // While Beast is writing the front message, the queue is left as it is, so that message's
    // buffer stays alive until on_layer_write.
    if (!layer_writing_)
        queue_.clear();
    ws_.next_layer().close();
}

}  // namespace tunvex::relay::cluster
