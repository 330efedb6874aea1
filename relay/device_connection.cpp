#include "relay/device_connection.hpp"

#include "net/tls_context.hpp"
#include "net/websocket_frame.hpp"
#include "protocol/data_frame.hpp"
#include "protocol/device_key_proof.hpp"
#include "relay/device_keys.hpp"

#include <boost/beast/core/bind_handler.hpp>

#include <algorithm>

namespace tunvex::relay {

namespace beast = boost::beast;
using clock = std::chrono::steady_clock;

DeviceConnection::DeviceConnection(TcpSocket socket, std::shared_ptr<ConnectionShared> shared,
                                   ConnectionEvents& events, std::uint64_t serial,
                                   std::shared_ptr<asio::ssl::context> tls)
    : shared_(std::move(shared)),
      events_(events),
      serial_(serial),
      tls_(std::move(tls)),
      ws_(std::move(socket), shared_->flush_group),
      timer_(ws_.get_executor()),
      pace_timer_(ws_.get_executor()),
      queue_({shared_->limits.low_watermark, shared_->limits.high_watermark, shared_->limits.hard_limit})
{
    // The queue is this connection's own: its reports come synchronously.
    queue_.on_low([this] {
        if (holds_feeders())
            release_feeders();
    });
    queue_.on_overflow([this] {
        ++shared_->counters.backpressure_disconnects;
        abort("output backlog over " + std::to_string(shared_->limits.hard_limit) + " bytes");
    });
    error_code ec;
    auto peer = ws_.next_layer().next_layer().remote_endpoint(ec);
    if (!ec) {
        // IPv4 peers of the dual-stack listener arrive as ::ffff:a.b.c.d.
        address_ = peer.address();
        if (address_.is_v6() && address_.to_v6().is_v4_mapped())
            address_ = asio::ip::make_address_v4(asio::ip::v4_mapped, address_.to_v6());
        peer_text_ = address_.to_string() + ':' + std::to_string(peer.port());
    } else {
        peer_text_ = "?";
    }
    ws_.next_layer().next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
    key_proof_.challenge = DeviceKeys::new_challenge();
}

DeviceConnection::~DeviceConnection() = default;

void DeviceConnection::start()
{
    auto& stream = ws_.next_layer();
    stream.set_owner(weak_from_this());
    // A read that waits for the network sends what every connection's
    // output gathered so far, not only its own.
    stream.set_idle_hook([group = shared_->flush_group.get()] { group->flush_all(); });
    stream.set_frame_hook([this] {
        read_buffered_frames();
        return may_read() && ws_.is_open();
    });
    stream.set_writable_hook([this] {
        // The stream's own output drained too: held feeders may go on.
        queue_.update(ws_.next_layer().unsent());
        if (!queue_.empty() && !layer_writing_)
            do_write();
    });
    if (tls_) {
        stream.use_tls(*tls_);
        keep_record_buffers(*stream.tls());
        // The login rule's timer also bounds the TLS handshake.
        opened_at_ = clock::now();
        arm_timer();
        stream.tls()->async_handshake(asio::ssl::stream_base::server,
                                      beast::bind_front_handler(&DeviceConnection::on_tls_handshake, shared_from_this()));
        return;
    }
    accept_websocket();
}

void DeviceConnection::on_tls_handshake(error_code ec)
{
    if (finished_)
        return;
    if (ec && closing_) {
        finish();
        return;
    }
    if (ec) {
        shared_->log.line("TLS handshake with " + peer_text_ + " failed: " + tls_failure(*ws_.next_layer().tls(), ec));
        finish();
        return;
    }
    accept_websocket();
}

void DeviceConnection::accept_websocket()
{
    ws_.set_option(websocket::stream_base::timeout{shared_->timing.handshake_timeout, websocket::stream_base::none(),
                                                   false});
    ws_.read_message_max(shared_->limits.max_message);
    // Engines that know device keys answer the challenge before their log-in; others ignore the header.
    ws_.set_option(websocket::stream_base::decorator([challenge = key_proof_.challenge](websocket::response_type& res) {
        res.set(protocol::key_challenge_header, challenge);
    }));
    ws_.auto_fragment(false);
    // No control callback: with one set, Beast 1.81 can deadlock its read and
    // close operations when a peer's close frame follows its last message in
    // the same read. Pings count as activity through the stream's frame count.
    ws_.async_accept(beast::bind_front_handler(&DeviceConnection::on_accept, shared_from_this()));
}

void DeviceConnection::on_accept(error_code ec)
{
    if (ec) {
        finish();
        return;
    }
    opened_ = true;
    opened_at_ = resumed_at_ = clock::now();
    events_.on_open(*this);
    arm_timer();
    do_read();
}

void DeviceConnection::set_device(const std::string& device_id, int ping_interval)
{
    device_id_ = device_id;
    ping_interval_ = ping_interval;
    logged_in_ = true;
    if (!closing())
        arm_timer();
}

// ---- Idle, login and hold rules ----

clock::duration DeviceConnection::idle_limit() const
{
    // A day at most: a device's own interval must not overflow the timer.
    const int interval = std::clamp(std::max(ping_interval_, shared_->server_ping_interval), 0, 86400);
    return shared_->timing.idle_unit * (3 * static_cast<std::int64_t>(interval) + 5);
}

clock::time_point DeviceConnection::idle_deadline() const
{
    // A complete frame counts, pings included; bytes that never make one
    // (a peer trickling a byte now and then) do not.
    return std::max(ws_.next_layer().last_frame_time(), resumed_at_) + idle_limit();
}

void DeviceConnection::arm_timer()
{
    auto when = logged_in_ ? idle_deadline() : std::min(idle_deadline(), opened_at_ + shared_->timing.login_timeout);
    if (holds_feeders())
        when = std::min(when, clock::now() + shared_->timing.hold_limit / 4);
    arm_timer_at(when);
}

void DeviceConnection::arm_timer_at(clock::time_point when)
{
    timer_.expires_at(when);
    timer_.async_wait(beast::bind_front_handler(&DeviceConnection::on_timer, shared_from_this()));
}

void DeviceConnection::on_timer(error_code ec)
{
    if (ec || finished_)
        return;
    if (closing_) {
        abort("close timed out");
        return;
    }
    const auto now = clock::now();
    if (check_hold(now))
        return;
    // A connection the relay itself holds back is not idle.
    if (reading_held() || pacing_)
        resumed_at_ = now;
    if (!logged_in_ && now >= opened_at_ + shared_->timing.login_timeout) {
        abort("no login");
        return;
    }
    if (now >= idle_deadline()) {
        abort("idle");
        return;
    }
    arm_timer();
}

bool DeviceConnection::check_hold(clock::time_point now)
{
    if (!holds_feeders())
        return false;
    const std::uint64_t sent = ws_.next_layer().sent();
    if (sent != hold_sent_seen_) {
        hold_sent_seen_ = sent;
        hold_progress_at_ = now;
        return false;
    }
    if (now - hold_progress_at_ < shared_->timing.hold_limit)
        return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - hold_progress_at_).count();
    ++shared_->counters.backpressure_disconnects;
    abort("held its senders back for " + std::to_string(seconds) + " s without taking data");
    return true;
}

// ---- Input ----

void DeviceConnection::do_read()
{
    if (reading_ || finished_ || !opened_ || reading_held() || pacing_)
        return;
    reading_ = true;
    auto& stream = ws_.next_layer();
    if (closing_ || stream.tls() || stream.has_input() || stream.moving_data()) {
        read_message();
        return;
    }
    // A quiet peer: the wait holds no read buffer (an idle device would
    // otherwise keep one for as long as it stays connected).
    read_buffer_ = {};
    stream.async_wait_input(beast::bind_front_handler(&DeviceConnection::on_input, shared_from_this()));
}

void DeviceConnection::on_input(error_code ec)
{
    if (finished_) {
        reading_ = false;
        return;
    }
    // A failure comes again on the WebSocket layer's read, which ends the
    // connection; a closing connection reads there until its close completes.
    if (ec || closing_ || !ws_.next_layer().read_available()) {
        read_message();
        return;
    }
    reading_ = false;
    read_buffered_frames();
    do_read();
}

void DeviceConnection::read_message()
{
    if (read_buffer_.capacity() > 0) {
        ws_.async_read(read_buffer_, beast::bind_front_handler(&DeviceConnection::on_read, shared_from_this()));
        return;
    }
    // After a wait without a buffer: the layer gets one byte of room until
    // a message starts (it answers pings in between), then the rest.
    ws_.async_read_some(read_buffer_, 1, [self = shared_from_this()](error_code ec, std::size_t first) {
        if (ec || self->ws_.is_message_done()) {
            self->on_read(ec, first);
            return;
        }
        self->ws_.async_read(self->read_buffer_, [self, first](error_code rest_ec, std::size_t rest) {
            self->on_read(rest_ec, first + rest);
        });
    });
}

void DeviceConnection::on_read(error_code ec, std::size_t bytes)
{
    reading_ = false;
    if (ec || finished_) {
        shared_->counters.malformed_messages += ec == websocket::error::message_too_big;
        finish();
        return;
    }
    shared_->counters.bytes_received += bytes;
    ++shared_->counters.frames_received;
    if (!closing_) {
        const auto data = read_buffer_.data();
        if (ws_.got_text())
            events_.on_text(*this, {static_cast<const char*>(data.data()), data.size()});
        else
            events_.on_binary(*this, {static_cast<std::uint8_t*>(data.data()), data.size()}, nullptr);
    }
    read_buffer_.clear();
    // A rare large message must not pin its memory for every later small one.
    if (read_buffer_.capacity() > shared_->pool.max_kept_capacity())
        read_buffer_.shrink_to_fit();
    pace(bytes);
    read_buffered_frames();
    do_read();
}

void DeviceConnection::read_buffered_frames()
{
    // Data frames already received are taken straight from the socket's
    // input, many in this pass, still masked: the router unmasks them while
    // copying them to their receiver. The WebSocket layer reads anything
    // else (text, control frames, fragments, a frame not yet complete).
    auto& stream = ws_.next_layer();
    while (may_read() && ws_.is_open()) {
        const auto frame = stream.take_masked_binary_frame(shared_->limits.max_message);
        if (!frame)
            return;
        shared_->counters.bytes_received += frame->bytes.size();
        ++shared_->counters.frames_received;
        events_.on_binary(*this, frame->bytes, frame->key);
        pace(frame->bytes.size());
    }
}

void DeviceConnection::pace(std::size_t bytes)
{
    auto& up = shared_->upload;
    auto& down = shared_->download;
    if (!up.limited() && !down.limited())
        return;
    const auto now = clock::now();
    up.consume(bytes, now);
    // A frame already received when the pause began (the WebSocket layer
    // reads on) counts against the budget but must not restart the pause:
    // re-arming the timer would end the pause at once.
    if (pacing_)
        return;
    const auto wait = std::max(up.wait(now), down.wait(now));
    if (wait <= clock::duration::zero())
        return;
    pacing_ = true;
    pace_timer_.expires_after(wait);
    pace_timer_.async_wait([self = shared_from_this()](error_code) {
        self->pacing_ = false;
        self->resumed();
    });
}

void DeviceConnection::resumed()
{
    resumed_at_ = clock::now();
    do_read();
}

// ---- Output ----

void DeviceConnection::send_text(std::string_view text) { send(shared_->pool.text(text)); }

void DeviceConnection::send_urgent_text(std::string_view text)
{
    send_text(text);
    if (queue_.empty())  // written: out with the next send, not the next batch
        ws_.next_layer().flush_urgent();
}

void DeviceConnection::send(MessagePtr message)
{
    if (closing_ || finished_)
        return;
    const std::size_t charge = message->charge();
    queue_.push(std::move(message), charge, ws_.next_layer().unsent());
    note_peak();
    if (queue_.size() == 1)
        do_write();
}

void DeviceConnection::send_frame(std::span<std::uint8_t> frame, const std::uint8_t* mask_key, std::uint64_t session)
{
    if (closing_ || finished_)
        return;
    // A plain frame goes on as it lies, under the receiver's id.
    if (!mask_key)
        protocol::rewrite_session_id(frame.data(), session);
    // In place only when no message of the queue is ahead of it: a
    // connection's messages go out in the order they were sent.
    if (queue_.empty() && ws_.is_open()) {
        auto& stream = ws_.next_layer();
        bool put = false;
        if (mask_key) {
            std::uint8_t* payload = stream.put_unmasked_frame(websocket_frame::opcode_binary, frame, mask_key);
            if (payload)
                protocol::rewrite_session_id(payload, session);
            put = payload != nullptr;
        } else {
            put = stream.put_plain_frame(websocket_frame::opcode_binary, frame, false);
        }
        if (put) {
            count_sent(frame.size());
            queue_.update(stream.unsent());
            note_peak();
            return;
        }
    }
    send(copy_routed_frame(shared_->pool, frame, mask_key, session));
}

void DeviceConnection::note_peak()
{
    auto& counters = shared_->counters;
    counters.peak_unsent = std::max(counters.peak_unsent, unsent());
}

void DeviceConnection::count_sent(std::size_t bytes)
{
    shared_->counters.bytes_sent += bytes;
    ++shared_->counters.frames_sent;
    shared_->download.consume(bytes, shared_->download.limited() ? clock::now() : clock::time_point{});
}

void DeviceConnection::do_write()
{
    auto& stream = ws_.next_layer();
    while (!queue_.empty() && !finished_ && !layer_writing_) {
        if (!ws_.is_open()) {
            // The close handshake began: nothing may follow its frame.
            queue_.clear();
            break;
        }
        const Message& m = *queue_.front();
        const auto bytes = m.buffer.cdata();
        const std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (!BufferedStream::fits_in_place(payload.size(), false)) {
            // Nothing else is written until it is through: it stays at the front.
            layer_writing_ = true;
            ws_.text(m.text);
            ws_.async_write(m.buffer.data(), beast::bind_front_handler(&DeviceConnection::on_layer_write,
                                                                       shared_from_this()));
            return;
        }
        if (!stream.put_plain_frame(m.text ? websocket_frame::opcode_text : websocket_frame::opcode_binary, payload,
                                    false))
            return;  // the writable hook brings us back
        count_sent(payload.size());
        written();
    }
    if (closing_ && queue_.empty())
        start_close();
}

void DeviceConnection::on_layer_write(error_code ec, std::size_t bytes)
{
    layer_writing_ = false;
    if (finished_) {
        queue_.clear();
        return;
    }
    if (ec) {
        abort("write failed");
        return;
    }
    count_sent(bytes);
    written();
    do_write();
}

void DeviceConnection::written()
{
    queue_.pop(ws_.next_layer().unsent());
}

void DeviceConnection::hold_feeder(RoutePeer& feeder)
{
    const bool first = !holds_feeders();
    // The queue's look at the level is current: its low report lets the feeders go.
    queue_.update(ws_.next_layer().unsent());
    add_feeder(feeder);
    ++shared_->counters.read_pauses;
    if (first) {
        // The hold limit is checked from now on.
        hold_sent_seen_ = ws_.next_layer().sent();
        hold_progress_at_ = clock::now();
        if (!closing())
            arm_timer();
    }
    const auto now = clock::now();
    if (now - last_pause_log_ > std::chrono::seconds(10)) {
        last_pause_log_ = now;
        shared_->log.line("back-pressure: pausing reads from " + feeder.describe() + " while " + device_id_ +
                          " has " + std::to_string(unsent()) + " bytes unsent");
    }
}

// ---- Close ----

void DeviceConnection::close(websocket::close_code code, std::string reason)
{
    if (closing_ || finished_)
        return;
    closing_ = true;
    close_code_ = code;
    close_reason_ = std::move(reason);
    if (!opened_) {
        abort(close_reason_);
        return;
    }
    arm_timer_at(clock::now() + shared_->timing.close_timeout);
    if (queue_.empty())
        start_close();
}

void DeviceConnection::start_close()
{
    if (close_started_ || finished_)
        return;
    close_started_ = true;
    ws_.async_close(close_code_, beast::bind_front_handler(&DeviceConnection::on_close, shared_from_this()));
}

void DeviceConnection::on_close(error_code) { finish(); }

void DeviceConnection::abort(std::string reason)
{
    if (finished_)
        return;
    if (close_reason_.empty())
        close_reason_ = std::move(reason);
    closing_ = true;
    ws_.next_layer().close();
    // Not from inside the caller: it may be routing through this connection.
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->finish(); });
}

void DeviceConnection::finish()
{
    if (finished_)
        return;
    finished_ = true;
    closing_ = true;
    timer_.cancel();
    pace_timer_.cancel();
    events_.on_closed(*this);
    release_feeders();
    // A write of the WebSocket layer still points into its message; it goes when that completes.
    if (!layer_writing_)
        queue_.clear();
    ws_.next_layer().close();
}

}  // namespace tunvex::relay
