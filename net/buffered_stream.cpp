/*
 * A byte stream under Beast's WebSocket layer, built on TcpSocket with optional TLS. Input goes
 * into one pooled buffer, in_, with consumed bytes before in_begin_ and unread bytes up to
 * in_end_. During the handshake, handable limits reads to the HTTP header block; after it,
 * frame_left_ tracks what remains of the current frame. take_frame lets a caller lift whole binary
 * frames straight from that buffer. Output uses two pooled buffers: out_[fill_] is filled while
 * the other one is written, start_send swaps them, and on_sent gives the written buffer back and
 * decides what comes next. Flushes are delayed by posted passes or a FlushGroup, and every async
 * handler locks owner_ to keep the object alive.
 */
#include "net/buffered_stream.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <cstring>

namespace tunvex {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Where a byte leaves the scan for the blank line ("\r\n\r\n") that ends an
// HTTP header block, counted as terminator bytes seen in a row.
int next_terminator_state(int seen, std::uint8_t c)
{
    // Example: seen 0 expects '\r', and "\r\n\r" reaches 3. A '\r' where '\n' was expected
    // restarts at 1; any other wrong byte returns 0.
    const std::uint8_t expected = seen % 2 == 0 ? '\r' : '\n';
    if (c == expected)
        return seen + 1;
    return c == '\r' ? 1 : 0;
}

}  // namespace

// Without a group, the stream gets its own StreamBuffers pools.
BufferedStream::BufferedStream(executor_type executor) : BufferedStream(TcpSocket(executor)) {}

BufferedStream::BufferedStream(TcpSocket socket, std::shared_ptr<FlushGroup> group)
    : socket_(std::move(socket)),
      group_(std::move(group)),
      buffers_(group_ ? group_->buffers() : std::make_shared<StreamBuffers>())
{
    // held_buffers_ is refilled and cleared on every held write, so the reserve avoids
    // reallocation for small buffer sequences.
    held_buffers_.reserve(4);
}

BufferedStream::~BufferedStream()
{
    // The stream leaves its group first, so the group holds no reference to it once it is gone.
    if (group_)
        group_->forget(*this);
    give_back_input();
    // Only when no write is in flight are both output buffers returned to the pool here.
    if (!writing_)
        for (auto& out : out_)
            buffers_->output.give(std::move(out.data));
}

void BufferedStream::close()
{
    // Without TLS's close_notify: the WebSocket close already said the end.
    error_code ignored;
    socket_.close(ignored);
}

// ---- Input ----

std::size_t BufferedStream::handable()
{
    const auto in = input();
    if (in.empty())
        return 0;
    // terminator_seen_ carries the scan state over from bytes already consumed. The result
    // includes the final "\n" of the blank line, or all input when the line has not arrived yet.
    if (in_handshake_) {
        // Up to the end of the header block: the frames after it are counted here.
        int seen = terminator_seen_;
        for (std::size_t i = 0; i < in.size(); ++i) {
            seen = next_terminator_state(seen, in[i]);
            if (seen == 4)
                return i + 1;
        }
        return in.size();
    }
    // At a frame start, the header is parsed; an incomplete header gives 0. frame_left_ then
    // covers the header plus the payload.
    if (frame_left_ == 0) {
        const auto header = websocket_frame::parse_header(in);
        if (!header)
            return 0;
        // A length near 2^64 cannot be reached anyway; keep the sum from wrapping.
        frame_left_ = header->size + std::min<std::uint64_t>(header->length, std::uint64_t{1} << 62);
    }
    // Never more than the current frame, so a caller that consumes what handable returned never
    // crosses a frame boundary.
    return static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), frame_left_));
}

bool BufferedStream::data_frame_arriving() const
{
    const auto in = input();
    const auto header = websocket_frame::parse_header(in);
    if (!header || !header->fin || header->reserved_bits || header->opcode != websocket_frame::opcode_binary)
        return false;
    const std::uint64_t whole = header->size + header->length;
    // True only for a final binary frame that fits in read_chunk but has not fully arrived yet.
    return whole <= read_chunk && in.size() < whole;
}

void BufferedStream::consumed(std::size_t n)
{
    // This mirrors handable: the consumed bytes are rescanned so the handshake ends exactly after
    // its blank line. n must not exceed what handable returned.
    if (in_handshake_) {
        for (std::size_t i = 0; i < n; ++i)
            terminator_seen_ = next_terminator_state(terminator_seen_, in_[in_begin_ + i]);
        if (terminator_seen_ == 4)
            in_handshake_ = false;
    } else {
        frame_left_ -= n;
        // The n > 0 test keeps a zero-byte consume at a frame boundary from counting a frame.
        if (frame_left_ == 0 && n > 0)
            frame_completed();
    }
    in_begin_ += n;
    note_progress();
}

void BufferedStream::note_frames_seen()
{
    // The time is refreshed only when frames completed since the last call.
    if (frames_seen_ == frames_completed_)
        return;
    frames_seen_ = frames_completed_;
    last_frame_time_ = std::chrono::steady_clock::now();
}

std::size_t BufferedStream::read_now(error_code& ec)
{
    // Reads fill in_ from in_end_ up to read_chunk, which is why make_read_room runs first.
    const auto room = asio::buffer(in_.get() + in_end_, read_chunk - in_end_);
    std::size_t n = 0;
    if (tls_) {
        ec = tls_->read_now(room, n);
        return n;
    }
    if (!socket_.non_blocking())
        socket_.non_blocking(true, ec);
    if (!ec)
        n = socket_.read_some(room, ec);
    // No data is not an error: the result is 0 with ec cleared, so read_available returns false
    // only on a real failure.
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        ec = {};
    return n;
}

bool BufferedStream::read_available()
{
    // The input buffer is taken from the pool on first use and returned by give_back_input.
    if (!in_)
        in_ = buffers_->input.take();
    make_read_room();
    error_code ec;
    const std::size_t got = read_now(ec);
    in_end_ += got;
    if (got > 0)
        last_read_ = got;
    return !ec;
}

void BufferedStream::give_back_input()
{
    if (!in_)
        return;
    in_begin_ = in_end_ = 0;
    buffers_->input.give(std::move(in_));
}

void BufferedStream::make_read_room()
{
    // Fully consumed input is reset to the front without copying.
    if (in_begin_ == in_end_) {
        in_begin_ = in_end_ = 0;
        return;
    }
    // The start of a frame header waits at the end: move it to the front.
    std::memmove(in_.get(), in_.get() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
}

std::optional<std::pair<websocket_frame::Header, std::uint8_t*>> BufferedStream::take_frame(bool masked,
                                                                                           std::size_t max_length)
{
    // Refused during the handshake or while a frame is partly consumed through consumed().
    if (in_handshake_ || frame_left_ != 0)
        return std::nullopt;
    const auto in = input();
    const auto header = websocket_frame::parse_header(in);
    // Only a final binary frame with the expected masking, a length up to max_length and its whole
    // payload in the buffer is taken; otherwise nothing moves and the caller can use the slower
    // path.
    if (!header || !header->fin || header->reserved_bits || header->opcode != websocket_frame::opcode_binary ||
        header->masked != masked || header->length > max_length || in.size() - header->size < header->length)
        return std::nullopt;
    // The payload points into in_, and the memmove in make_read_room during the next
    // read_available may move those bytes.
    std::uint8_t* payload = in_.get() + in_begin_ + header->size;
    in_begin_ += header->size + static_cast<std::size_t>(header->length);
    frame_completed();
    note_progress();
    return std::pair{*header, payload};
}

std::optional<std::span<std::uint8_t>> BufferedStream::take_binary_frame(bool masked, std::size_t max_length)
{
    const auto frame = take_frame(masked, max_length);
    if (!frame)
        return std::nullopt;
    const auto& [header, payload] = *frame;
    const std::span<std::uint8_t> bytes(payload, static_cast<std::size_t>(header.length));
    if (masked)
        websocket_frame::apply_mask(bytes, header.mask_key);
    return bytes;
}

std::optional<BufferedStream::MaskedPayload> BufferedStream::take_masked_binary_frame(std::size_t max_length)
{
    const auto frame = take_frame(true, max_length);
    if (!frame)
        return std::nullopt;
    const auto& [header, payload] = *frame;
    // The bytes stay masked; the key travels with them for put_unmasked_frame to unmask while
    // copying.
    MaskedPayload out{{payload, static_cast<std::size_t>(header.length)}, {}};
    std::memcpy(out.key, header.mask_key, 4);
    return out;
}

// ---- Output ----

bool BufferedStream::make_owner_room(std::size_t n)
{
    // Refused after a write error, while held bytes wait, or when the frame plus control_reserve
    // cannot fit even in an empty buffer; control_reserve bytes always stay free.
    if (write_error_ || held_ || n + control_reserve > write_chunk)
        return false;
    if (room() < n + control_reserve) {
        // With the other buffer still being written there is nowhere to swap to, so the caller
        // gets no room.
        if (writing_)
            return false;
        start_send();
    }
    return true;
}

bool BufferedStream::fits_in_place(std::size_t payload_size, bool masked)
{
    return websocket_frame::frame_size(payload_size, masked) + control_reserve <= write_chunk;
}

std::uint8_t* BufferedStream::put_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked,
                                        std::uint32_t mask_key)
{
    const std::size_t n = websocket_frame::frame_size(payload.size(), masked);
    if (!make_owner_room(n))
        return nullptr;
    std::uint8_t* out = fill_data() + out_[fill_].size;
    websocket_frame::write_frame(out, opcode, payload, masked, mask_key);
    out_[fill_].size += n;
    note_progress();
    after_append();
    // Points at the payload inside the output buffer, just past the header.
    return out + (n - payload.size());
}

bool BufferedStream::put_plain_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked)
{
    // Only with nothing ahead of it, so that frames keep their order; over
    // TLS every byte is copied into records anyway.
    if (payload.size() >= direct_frame_min && !tls_ && !writing_ && unsent() == 0 && !held_ && !write_error_) {
        send_frame_now(opcode, payload, masked);
        return true;
    }
    return put_frame(opcode, payload, masked, 0) != nullptr;
}

void BufferedStream::send_frame_now(std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked)
{
    std::uint8_t header[websocket_frame::max_header_size];
    const std::size_t header_size =
        static_cast<std::size_t>(websocket_frame::write_header(header, opcode, payload.size(), masked, 0) - header);
    const std::array<asio::const_buffer, 2> frame{asio::buffer(header, header_size),
                                                  asio::buffer(payload.data(), payload.size())};
    error_code ec;
    if (!socket_.non_blocking())
        socket_.non_blocking(true, ec);
    // Header and payload go out in one gather write without copying the payload.
    const std::size_t n = ec ? 0 : socket_.write_some(frame, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        // As a failed send: later writes fail, the read side reports the end.
        write_error_ = ec;
        return;
    }
    sent_ += n;
    // Example: with a 10-byte header and a 100000-byte payload of which 60000 bytes were written,
    // 40010 bytes are copied into the fill buffer.
    const std::size_t rest = header_size + payload.size() - n;
    if (rest == 0)
        return;
    // The socket is full: the rest waits in the (empty) output.
    boost::beast::buffers_suffix<std::array<asio::const_buffer, 2>> unsent_part(frame);
    unsent_part.consume(n);
    asio::buffer_copy(asio::buffer(fill_data(), rest), unsent_part);
    out_[fill_].size = rest;
    note_progress();
    start_send();
}

std::uint8_t* BufferedStream::put_unmasked_frame(std::uint8_t opcode, std::span<const std::uint8_t> masked_payload,
                                                 const std::uint8_t key[4])
{
    const std::size_t n = websocket_frame::frame_size(masked_payload.size(), false);
    if (!make_owner_room(n))
        return nullptr;
    std::uint8_t* out = fill_data() + out_[fill_].size;
    // The input is masked with key; copy_masked removes the mask while copying, producing an
    // unmasked frame.
    std::uint8_t* payload = websocket_frame::write_header(out, opcode, masked_payload.size(), false, 0);
    websocket_frame::copy_masked(payload, masked_payload, key);
    out_[fill_].size += n;
    note_progress();
    after_append();
    return payload;
}

std::uint8_t* BufferedStream::put_remasked_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                                 const std::uint8_t* key, const std::uint8_t out_key[4])
{
    const std::size_t n = websocket_frame::frame_size(payload.size(), true);
    if (!make_owner_room(n))
        return nullptr;
    std::uint32_t header_key = 0;
    std::memcpy(&header_key, out_key, 4);
    std::uint8_t both[4];
    // XOR-ing the two keys turns the input mask into the output mask in one pass; a null key means
    // the payload arrives plain.
    for (int i = 0; i < 4; ++i)
        both[i] = static_cast<std::uint8_t>((key ? key[i] : 0) ^ out_key[i]);
    std::uint8_t* out = fill_data() + out_[fill_].size;
    std::uint8_t* at = websocket_frame::write_header(out, opcode, payload.size(), true, header_key);
    websocket_frame::copy_masked(at, payload, both);
    out_[fill_].size += n;
    note_progress();
    after_append();
    return at;
}

std::uint8_t* BufferedStream::fill_data()
{
    auto& out = out_[fill_];
    // Output buffers are taken from the pool on first use; on_sent gives them back.
    if (!out.data)
        out.data = buffers_->output.take();
    return out.data.get();
}

void BufferedStream::flush()
{
    // An explicit flush resets the count of delayed passes.
    deferred_passes_ = 0;
    start_send();
}

void BufferedStream::flush_urgent()
{
    if (writing_)
        urgent_ = true;  // on_sent sends the buffer it sits in at once
    flush();
}

void BufferedStream::after_append()
{
    if (writing_)
        return;  // on_sent picks the rest up
    // A full buffer goes out at once; otherwise sending waits for a pass or the group.
    if (room() == 0)
        start_send();
    else
        await_flush();
}

void BufferedStream::await_flush()
{
    if (group_)
        group_->mark_dirty(*this);
    else
        schedule_pass();
}

void BufferedStream::schedule_pass()
{
    if (pass_scheduled_)
        return;
    pass_scheduled_ = true;
    // The snapshot lets on_pass see whether more was appended while it waited.
    progress_seen_ = progress_;
    // keep holds the owner alive until the posted pass runs.
    asio::post(socket_.get_executor(), [this, keep = owner_.lock()] { on_pass(); });
}

void BufferedStream::on_pass()
{
    pass_scheduled_ = false;
    if (writing_ || out_[fill_].size == 0)
        return;
    // More was added since the pass was scheduled: more may follow, wait
    // one more pass (a bounded number of them).
    if (progress_ != progress_seen_ && ++deferred_passes_ < max_deferred_passes) {
        schedule_pass();
        return;
    }
    flush();
}

void BufferedStream::start_send()
{
    if (writing_ || out_[fill_].size == 0)
        return;
    // The group drops the stream because it is being sent now.
    if (group_)
        group_->forget(*this);
    const int which = fill_;
    // Toggling fill_ sends later appends to the other buffer while this one is written.
    fill_ ^= 1;
    writing_ = true;
    urgent_ = false;
    auto on_done = [this, which, keep = owner_.lock()](error_code ec, std::size_t) { on_sent(ec, which); };
    const auto bytes = asio::buffer(out_[which].data.get(), out_[which].size);
    if (tls_)
        tls_->async_write(bytes, std::move(on_done));
    else
        asio::async_write(socket_, bytes, std::move(on_done));
}

void BufferedStream::on_sent(error_code ec, int which)
{
    writing_ = false;
    if (!ec)
        sent_ += out_[which].size;
    // The written buffer goes back to the pool whether or not the write failed.
    out_[which].size = 0;
    buffers_->output.give(std::move(out_[which].data));
    if (ec) {
        write_error_ = ec;
        // Once a write fails, the held write and any drain wait complete with that error, and
        // later puts are refused.
        if (held_)
            complete_later(std::move(held_), ec, 0);
        if (drain_)
            asio::post(socket_.get_executor(), [h = std::move(drain_), ec]() mutable { std::move(h)(ec); });
        return;
    }
    if (held_) {
        // start_send sends the filled buffer if it holds bytes and swaps, so the held bytes are
        // appended to the new fill buffer.
        start_send();  // the filling buffer has no room: send it, then take the held bytes
        const std::size_t n = append(held_buffers_);
        held_buffers_.clear();
        complete_later(std::move(held_), error_code{}, n);
        return;
    }
    if (writable_hook_)
        writable_hook_();
    if (writing_)
        return;  // the hook filled a buffer and sent it
    if (out_[fill_].size > 0) {
        // Pending bytes go out now when draining, urgent or full; otherwise they wait for a pass.
        if (drain_ || urgent_ || room() == 0)
            start_send();
        else
            await_flush();
        return;
    }
    // Nothing is left to send, so a waiting drain completes without error.
    if (drain_)
        asio::post(socket_.get_executor(), [h = std::move(drain_)]() mutable { std::move(h)(error_code{}); });
}

void teardown(boost::beast::role_type role, BufferedStream& stream, error_code& ec)
{
    // Teardown runs on the underlying layer that next_layer returns.
    boost::beast::websocket::teardown(role, stream.next_layer(), ec);
}

void beast_close_socket(BufferedStream& stream) { stream.close(); }

}  // namespace tunvex
