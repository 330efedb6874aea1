/*
 * Drives one WebSocket connection through its whole life and carries its traffic both ways. A
 * connecting link resolves, connects over TCP, optionally shakes hands over TLS, then does the
 * WebSocket handshake; a listening link goes straight to the WebSocket accept. Both paths end in
 * opened(), which cancels the timeout and starts reading. Each asynchronous completion first
 * checks finished_, which failed(), ended() and abort() set, so late completions do nothing. Reads
 * and writes each keep one operation in flight, guarded by reading_ and writing_.
 */
#include "engine/relay_link.hpp"

#include "net/tls_context.hpp"
#include "net/websocket_frame.hpp"
#include "protocol/device_key_proof.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <random>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

// The stream starts unconnected on the context's executor, and only this role creates a resolver.
// Two random_device draws fill both halves of the masking state, and OR-ing in 1 keeps it nonzero,
// since an xorshift state of zero never leaves zero.
RelayLink::RelayLink(asio::io_context& ctx, RelayLinkHandler& handler)
    : role_(LinkRole::connecting),
      handler_(handler),
      ws_(std::make_unique<Stream>(ctx.get_executor())),
      resolver_(std::make_unique<tcp::resolver>(ctx)),
      timer_(ctx),
      mask_state_(std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32) | 1)
{
    configure_stream();
}

// The socket is already accepted, so no resolver is created. This is why failed() and abort() test
// resolver_ before cancelling it.
RelayLink::RelayLink(TcpSocket socket, RelayLinkHandler& handler)
    : role_(LinkRole::listening),
      handler_(handler),
      timer_(socket.get_executor()),
      mask_state_(std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32) | 1)
{
    ws_ = std::make_unique<Stream>(std::move(socket));
    configure_stream();
}

RelayLink::~RelayLink() = default;

void RelayLink::configure_stream()
{
    // Called synchronously from the queue, which this link owns.
    queue_.on_low([this] { handler_.on_link_drained(); });
    // No limit in the WebSocket layer: an oversized message is skipped here.
    ws_->read_message_max(0);
    // Messages written through the WebSocket layer go out as a single frame each, not split at the
    // layer's own size.
    ws_->auto_fragment(false);
    // The peers' own pings are answered by the WebSocket layer and otherwise
    // have no effect; keep-alives are ours to send on the run timer.
    websocket::stream_base::timeout opt{};
    // The handshake is bounded by timer_ instead, armed in connect() or accept(); on_timeout fails
    // the link when it expires.
    opt.handshake_timeout = websocket::stream_base::none();
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    ws_->set_option(opt);
}

// Must run once the link is owned by a shared_ptr, since weak_from_this() is empty before that;
// connect() and accept() call it first.
void RelayLink::start_batching()
{
    auto& stream = ws_->next_layer();
    stream.set_owner(weak_from_this());
    stream.set_idle_hook([this] { handler_.on_link_idle(); });
    // Resumes the write loop only where do_write stopped for lack of room: writing_ still set, no
    // layer write in flight, items left, link not finished.
    stream.set_writable_hook([this] {
        if (writing_ && !layer_writing_ && !queue_.empty() && !finished_)
            do_write();
    });
}

void RelayLink::connect(std::string host, std::string port, std::chrono::milliseconds timeout,
                        std::shared_ptr<asio::ssl::context> tls)
{
    start_batching();
    host_header_ = host + ":" + port;
    host_ = host;
    tls_ = std::move(tls);
    timer_.expires_after(timeout);
    timer_.async_wait(beast::bind_front_handler(&RelayLink::on_timeout, shared_from_this()));
    resolver_->async_resolve(host, port, beast::bind_front_handler(&RelayLink::on_resolve, shared_from_this()));
}

void RelayLink::on_resolve(const error_code& ec, tcp::resolver::results_type results)
{
    if (finished_)
        return;
    if (ec)
        return failed(ec.message());
    // Tries the resolved endpoints in turn until one connects; only the error of the last attempt
    // reaches on_connect.
    asio::async_connect(beast::get_lowest_layer(*ws_), results,
                        [self = shared_from_this()](const error_code& e, const tcp::endpoint&) { self->on_connect(e); });
}

void RelayLink::on_connect(const error_code& ec)
{
    if (finished_)
        return;
    if (ec)
        return failed(ec.message());
    error_code ignored;
    // Nagle's algorithm is turned off so that small control frames and urgent texts do not wait
    // behind unacknowledged data. A failure to set the option is ignored.
    beast::get_lowest_layer(*ws_).set_option(tcp::no_delay(true), ignored);
    if (!tls_)
        return start_websocket_handshake();
    auto& stream = ws_->next_layer();
    // The TLS layer is installed in the buffered stream only after TCP connects. Verification
    // against host_ is set up before the handshake starts.
    stream.use_tls(*tls_);
    keep_record_buffers(*stream.tls());
    verify_server(*stream.tls(), host_);
    stream.tls()->async_handshake(asio::ssl::stream_base::client,
                                  beast::bind_front_handler(&RelayLink::on_tls_handshake, shared_from_this()));
}

void RelayLink::on_tls_handshake(const error_code& ec)
{
    if (finished_)
        return;
    // Never retried without TLS: a relay that cannot prove its name is not the relay.
    if (ec) {
        auto& tls = *ws_->next_layer().tls();
        // Keeps the certificate verification result so the run can read it through problem() after
        // on_link_fail.
        problem_ = tls_problem(SSL_get_verify_result(tls.native_handle()));
        return failed(tls_failure(tls, ec));
    }
    start_websocket_handshake();
}

void RelayLink::start_websocket_handshake()
{
    // The relay's HTTP response lands in handshake_response_ so that on_handshake can read the key
    // challenge from it.
    ws_->async_handshake(handshake_response_, host_header_, "/",
                         beast::bind_front_handler(&RelayLink::on_handshake, shared_from_this()));
}

void RelayLink::accept(std::chrono::milliseconds timeout)
{
    start_batching();
    error_code ignored;
    beast::get_lowest_layer(*ws_).set_option(tcp::no_delay(true), ignored);
    timer_.expires_after(timeout);
    timer_.async_wait(beast::bind_front_handler(&RelayLink::on_timeout, shared_from_this()));
    // The same timer bounds the peer's handshake; the listening role has no resolve or TLS step.
    ws_->async_accept(beast::bind_front_handler(&RelayLink::on_handshake, shared_from_this()));
}

void RelayLink::on_handshake(const error_code& ec)
{
    if (finished_)
        return;
    if (ec)
        return failed(ec.message());
    // Only a challenge that is hex of exactly key_challenge_bytes is kept; any other value leaves
    // key_challenge_ empty, so no proof is sent. The response is then emptied.
    if (role_ == LinkRole::connecting) {
        const auto challenge = handshake_response_[protocol::key_challenge_header];
        if (protocol::is_hex_of({challenge.data(), challenge.size()}, protocol::key_challenge_bytes))
            key_challenge_.assign(challenge.data(), challenge.size());
        handshake_response_ = {};
    }
    opened();
}

void RelayLink::on_timeout(const error_code& ec)
{
    // ec is set when opened() or failed() cancels the wait. The open_ check covers an expiry that
    // was already queued when the handshake finished.
    if (ec || open_ || finished_)
        return;
    failed("connection timed out");
}

void RelayLink::opened()
{
    timer_.cancel();
    open_ = true;
    auto self = shared_from_this();
    // The handler hears of the open link before the first read is issued, so it is set up before
    // any message arrives.
    handler_.on_link_open(self);
    do_read();
}

// Reports failures that happen before open. Closing the lowest layer makes pending operations
// complete with errors, and those completions then return on finished_.
void RelayLink::failed(const std::string& reason)
{
    if (finished_)
        return;
    finished_ = true;
    timer_.cancel();
    if (resolver_)
        resolver_->cancel();
    error_code ignored;
    beast::get_lowest_layer(*ws_).close(ignored);
    handler_.on_link_fail(shared_from_this(), reason);
}

void RelayLink::ended(const std::string& reason)
{
    if (finished_)
        return;
    finished_ = true;
    open_ = false;
    // Output still queued is dropped, since nothing more can be written once the link has ended.
    queue_.clear();
    error_code ignored;
    beast::get_lowest_layer(*ws_).close(ignored);
    handler_.on_link_close(shared_from_this(), reason);
}

// Unlike failed() and ended(), calls no handler. This lets the owner drop a link that still refers
// to it by reference.
void RelayLink::abort()
{
    finished_ = true;
    open_ = false;
    timer_.cancel();
    if (resolver_)
        resolver_->cancel();
    queue_.clear();
    error_code ignored;
    beast::get_lowest_layer(*ws_).close(ignored);
}

// holds_ is a bit set of ReadHold values. Example: hold_pacing | hold_backpressure gives 3;
// releasing hold_pacing leaves 2, so reading stays stopped.
void RelayLink::hold_reading(unsigned reason) { holds_ |= reason; }

void RelayLink::release_reading(unsigned reason)
{
    holds_ &= ~reason;
    // If a read is still pending, nothing starts here: the do_read at the end of on_read picks
    // reading up again.
    if (holds_ == 0 && !reading_ && open_ && !finished_)
        do_read();
}

void RelayLink::do_read()
{
    if (reading_ || finished_)
        return;
    // While held, no read is issued, and the handler is told the link is idle so output already
    // produced can go out.
    if (holds_ != 0) {
        handler_.on_link_idle();
        return;
    }
    reading_ = true;
    // Each call appends at most read_piece bytes of the current message to read_buffer_.
    ws_->async_read_some(read_buffer_, read_piece, beast::bind_front_handler(&RelayLink::on_read, shared_from_this()));
}

void RelayLink::on_read(const error_code& ec, std::size_t)
{
    reading_ = false;
    if (finished_)
        return;
    // A normal close handshake by the peer is reported as "closed"; any other error is reported
    // with its message.
    if (ec)
        return ended(ec == websocket::error::closed ? std::string("closed") : ec.message());
    const bool done = ws_->is_message_done();
    // Once the buffered part of a message exceeds max_message (4 MiB), that part and each later
    // piece are counted and discarded. The total goes to on_link_oversized with the final piece,
    // and skipping_ is then reset for the next message.
    if (skipping_ > 0 || read_buffer_.size() > max_message) {
        skipping_ += read_buffer_.size();
        read_buffer_.clear();
        if (done) {
            handler_.on_link_oversized(skipping_, ws_->got_text());
            skipping_ = 0;
        }
    } else if (done) {
        auto data = read_buffer_.cdata();
        handler_.on_link_message(*this, {static_cast<const std::uint8_t*>(data.data()), data.size()}, ws_->got_text());
        read_buffer_.clear();
    }
    // A rare large message must not pin its memory for every later small one.
    if (read_buffer_.size() == 0 && read_buffer_.capacity() > 2 * read_piece)
        read_buffer_.shrink_to_fit();
    // Only at a message boundary, so a frame taken directly is never mixed into a message the
    // WebSocket layer is still assembling.
    if (done)
        read_buffered_frames();
    do_read();
}

void RelayLink::read_buffered_frames()
{
    // Data frames already received are taken straight from the stream's
    // buffer, many in this pass; the WebSocket layer reads anything else.
    auto& stream = ws_->next_layer();
    // Frames from a client must be masked, and the peer of a listening link is a client.
    const bool masked = role_ == LinkRole::listening;
    while (holds_ == 0 && !finished_ && ws_->is_open()) {
        const auto payload = stream.take_binary_frame(masked, max_message);
        // No payload means no complete binary data frame is buffered; the next asynchronous read
        // takes over from here.
        if (!payload)
            return;
        handler_.on_link_message(*this, *payload, false);
    }
}

bool RelayLink::send_text(std::string text, bool urgent)
{
    // The size is taken before the move, because the moved-from string may no longer report it.
    const std::size_t n = text.size();
    return enqueue(Outgoing{Kind::text, std::move(text), {}, urgent}, n);
}

bool RelayLink::send_frame(FramePtr frame)
{
    const std::size_t n = frame->size;
    return enqueue(Outgoing{Kind::frame, {}, std::move(frame)}, n);
}

bool RelayLink::send_keepalive() { return enqueue(Outgoing{Kind::keepalive, {}, {}}, 0); }

bool RelayLink::close()
{
    // closing_ is set only once the close is queued. It makes is_open() false, so later sends are
    // refused while the close waits behind earlier items.
    if (!enqueue(Outgoing{Kind::close, {}, {}}, 0))
        return false;
    closing_ = true;
    return true;
}

bool RelayLink::enqueue(Outgoing item, std::size_t bytes)
{
    if (!is_open() || finished_)
        return false;
    queue_.push(std::move(item), bytes);
    // While writing_ is set, a running loop or layer write owns the queue and will reach this
    // item.
    if (!writing_)
        do_write();
    return true;
}

void RelayLink::do_write()
{
    // Text and data frames go straight into the stream's output buffer, as
    // many as it takes in this pass; what finds no room waits for the
    // writable hook. Keep-alives and the close go through the WebSocket
    // layer, one at a time. `writing_` keeps sends made meanwhile queued.
    writing_ = true;
    while (!queue_.empty() && !finished_) {
        auto& item = queue_.front();
        // Control items go through the WebSocket layer and end this pass; on_write continues the
        // loop after they complete.
        if (item.kind == Kind::keepalive || item.kind == Kind::close) {
            start_layer_write(item);
            return;
        }
        const bool text = item.kind == Kind::text;
        const std::span<const std::uint8_t> payload =
            text ? std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(item.text.data()), item.text.size())
                 : item.frame->frame();
        if (!ws_->is_open())
            return;  // the close handshake began: nothing more goes out, the read side reports the end
        // An item too large for the stream's output also goes through the WebSocket layer, which
        // writes it in pieces.
        if (!BufferedStream::fits_in_place(payload.size(), role_ == LinkRole::connecting)) {
            start_layer_write(item);
            return;
        }
        // On this return writing_ stays set. That blocks new loops from enqueue until the writable
        // hook restarts this one.
        if (!write_in_place(text ? websocket_frame::opcode_text : websocket_frame::opcode_binary, payload))
            return;  // the writable hook brings us back
        if (item.urgent)
            ws_->next_layer().flush_urgent();
        // The item is popped only after its bytes are in the output, so a pass cut short by lack
        // of room retries the same item.
        written();
    }
    writing_ = false;
}

// Only the connecting role masks, since frames sent from client to server must be masked.
bool RelayLink::write_in_place(std::uint8_t opcode, std::span<const std::uint8_t> payload)
{
    const bool masked = role_ == LinkRole::connecting;
    auto& stream = ws_->next_layer();
    // Data whose bytes go as they lie may leave straight from the frame.
    if (opcode == websocket_frame::opcode_binary && (!masked || zero_data_mask_))
        return stream.put_plain_frame(opcode, payload, masked);
    // Stays 0 for unmasked frames.
    std::uint32_t key = 0;
    if (masked) {
        // xorshift64*: masking keys need not be secret here, only varied.
        mask_state_ ^= mask_state_ >> 12;
        mask_state_ ^= mask_state_ << 25;
        mask_state_ ^= mask_state_ >> 27;
        key = static_cast<std::uint32_t>((mask_state_ * 0x2545F4914F6CDD1DULL) >> 32);
    }
    // A null result means the output had no room for the frame.
    return stream.put_frame(opcode, payload, masked, key) != nullptr;
}

void RelayLink::start_layer_write(Outgoing& item)
{
    // Keeps the writable hook from starting in-place writes while the WebSocket layer is writing
    // the front item.
    layer_writing_ = true;
    auto done = [self = shared_from_this()](const error_code& ec, std::size_t = 0) { self->on_write(ec); };
    switch (item.kind) {
    case Kind::text:
        // Longer than the output buffer: the WebSocket layer writes it in pieces.
        ws_->text(true);
        ws_->async_write(asio::buffer(item.text), std::move(done));
        break;
    case Kind::frame:
        ws_->binary(true);
        ws_->async_write(asio::buffer(item.frame->bytes, item.frame->size), std::move(done));
        break;
    case Kind::keepalive:
        // Both keep-alives are empty. The peer's WebSocket layer answers a ping by itself, and an
        // unsolicited pong needs no answer.
        if (role_ == LinkRole::connecting)
            ws_->async_ping({}, std::move(done));
        else
            ws_->async_pong({}, std::move(done));
        break;
    case Kind::close:
        ws_->async_close(websocket::close_code::normal, std::move(done));
        break;
    }
}

void RelayLink::written() { queue_.pop(); }

void RelayLink::on_write(const error_code& ec)
{
    writing_ = false;
    layer_writing_ = false;
    if (finished_)
        return;
    // The front item is still the one just written, because items are popped only after a
    // successful write.
    const Kind kind = queue_.front().kind;
    // Control frames go out at once rather than with the next batch.
    if (kind == Kind::keepalive || kind == Kind::close)
        ws_->next_layer().flush();
    if (ec)
        return ended(ec.message());
    if (kind == Kind::close) {
        // The close handshake is complete: the read side reports the end.
        queue_.clear();
        // If a read is pending, its completion reports the end with the close error; otherwise the
        // end is reported here.
        if (!reading_)
            ended("closed");
        return;
    }
    // Pops the finished item and resumes the loop for whatever was queued in the meantime.
    written();
    do_write();
}

}  // namespace tunvex
