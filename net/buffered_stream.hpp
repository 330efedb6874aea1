// The TCP socket under a WebSocket connection between engine and relay,
// batching its system calls: one 64 KiB read serves many frames, and what is
// written is gathered into two output buffers (one fills while the other is
// sent). Output goes out when a buffer is full, when the read side is about
// to wait for the network, or once a pass of the event loop added nothing
// to it (the stream's own passes, or its FlushGroup's when it has one).
//
// It also knows where frames start in its input, so that its owner can
// take complete binary frames straight from the buffer, and write its own
// frames straight into the output, many in one loop pass: the WebSocket
// layer would need a pass of its own for each. The owner's frames leave a
// little room in the output for the WebSocket layer's own control frames
// (pongs, the close), so that its reads, which answer pings, never wait for
// a peer that does not read. For that the WebSocket layer is never
// handed bytes past the frame it is reading (nor past the handshake's
// header block), so that nothing is left in its own buffer between
// messages; and each of its writes that fits a buffer goes in whole, so that
// frames written beside it never split one of its frames.
//
// Its buffers are lent by a StreamBufferPool only while data passes
// through them (net/stream_buffer_pool.hpp): a connection waiting for the
// network holds none.
//
// With TLS switched on (before any byte is read or written), the stream
// encrypts below its batching (net/tls_layer.hpp): its owner still writes
// and takes plaintext frames in place, a whole output buffer goes out as
// one socket write of records, and one read decrypts all that has arrived.
#pragma once

#include "net/asio_types.hpp"
#include "net/flush_group.hpp"
#include "net/stream_buffer_pool.hpp"
#include "net/tls_layer.hpp"
#include "net/websocket_frame.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <span>
#include <vector>

namespace tunvex {

using TlsStream = TlsLayer;

class BufferedStream {
public:
    using error_code = boost::system::error_code;
    using executor_type = IoExecutor;
    using next_layer_type = TcpSocket;

    static constexpr std::size_t read_chunk = StreamBuffers::input_size;
    static constexpr std::size_t write_chunk = StreamBuffers::output_size;
    // Output room the owner's frames leave to the WebSocket layer's control frames.
    static constexpr std::size_t control_reserve = 2048;
    // Loop passes output may wait while more keeps being added.
    static constexpr int max_deferred_passes = 16;
    // A network read of this much marks a stream that is moving data: it
    // keeps its input buffer between reads instead of lending it back.
    static constexpr std::size_t busy_read = std::size_t{16} << 10;
    // Plain frames of at least this many payload bytes may bypass the output.
    static constexpr std::size_t direct_frame_min = std::size_t{16} << 10;

    explicit BufferedStream(executor_type executor);
    // With a group, the group decides when output goes out, and its streams
    // share its buffers.
    explicit BufferedStream(TcpSocket socket, std::shared_ptr<FlushGroup> group = nullptr);
    ~BufferedStream();
    BufferedStream(const BufferedStream&) = delete;
    BufferedStream& operator=(const BufferedStream&) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    TcpSocket& next_layer() { return socket_; }

    // Everything after this goes through TLS over the socket; the caller
    // shakes hands on tls() before the WebSocket layer starts.
    void use_tls(boost::asio::ssl::context& context) { tls_ = std::make_unique<TlsStream>(socket_, context); }
    TlsStream* tls() { return tls_.get(); }

    // The object that owns this stream: kept alive while a send or a
    // scheduled flush is pending. Set before the first write.
    void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
    // Called when a read is about to wait for the network: the moment to
    // hand on what the input so far produced.
    void set_idle_hook(std::function<void()> hook) { idle_hook_ = std::move(hook); }
    // Called at the start of each frame the WebSocket layer would be handed:
    // the owner takes the complete data frames at hand in place (take_*) and
    // says whether it takes frames now. While it does, the start of a data
    // frame whose rest is still to come waits in the input for the rest,
    // instead of going to the WebSocket layer in pieces (which would copy
    // the whole frame, and unmask it in a pass of its own).
    void set_frame_hook(std::function<bool()> hook) { frame_hook_ = std::move(hook); }
    // Called when a send completed and freed output room: the moment for an
    // owner whose frames found no room to write them.
    void set_writable_hook(std::function<void()> hook) { writable_hook_ = std::move(hook); }
    // Bytes taken for sending and not yet handed to the system.
    std::size_t unsent() const { return out_[0].size + out_[1].size; }
    // Whether the stream holds buffers now (it holds none while it waits with nothing buffered).
    bool holds_buffers() const { return in_ || out_[0].data || out_[1].data; }
    // Bytes handed to the system so far.
    std::uint64_t sent() const { return sent_; }
    // When the stream last saw a frame from the peer complete, control frames
    // included (checked before each read from the network).
    std::chrono::steady_clock::time_point last_frame_time() const { return last_frame_time_; }
    // Whether received input waits to be handed on.
    bool has_input() const { return in_begin_ < in_end_; }
    // Whether the stream is moving data (its last network read was large):
    // such a stream keeps its buffers between reads.
    bool moving_data() const { return last_read_ >= busy_read; }
    // Reads what the network has at hand into the input without waiting;
    // false when the network reported an error (it comes again on the next read).
    bool read_available();
    // Completes once the network has something for this stream (or an
    // error), the stream holding no buffer meanwhile: an owner that waits
    // here rather than in a read needs no read buffer of its own while its
    // peer is quiet. What the input so far produced is handed on first, as
    // before any read that waits. Only with nothing buffered, without TLS.
    template <class Handler>
    void async_wait_input(Handler&& handler)
    {
        namespace asio = boost::asio;
        note_frames_seen();
        if (idle_hook_)
            idle_hook_();
        flush();
        if (!has_input())
            give_back_input();
        socket_.async_receive(asio::buffer(&peek_byte_, 1), TcpSocket::message_peek,
                              [h = std::forward<Handler>(handler)](error_code e, std::size_t) mutable {
                                  std::move(h)(e);
                              });
    }
    // Starts sending buffered output now.
    void flush();
    // The same, and what is added until that send has started goes out
    // right behind it instead of waiting for the loop: for messages a peer
    // waits on (credit), which must not sit behind a busy stream's batching.
    void flush_urgent();
    void close();

    // Writes a final frame of `opcode` carrying `payload` straight into the
    // output (masked with `mask_key` when `masked`). Returns where the
    // payload's copy starts there, or null when the output has no room now
    // (the writable hook tells when it has).
    std::uint8_t* put_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked,
                            std::uint32_t mask_key);
    // The same, unmasked, for a payload that still carries the peer's mask `key`.
    std::uint8_t* put_unmasked_frame(std::uint8_t opcode, std::span<const std::uint8_t> masked_payload,
                                     const std::uint8_t key[4]);
    // Sends a final frame of `opcode` whose payload goes as it lies (unmasked,
    // or `masked` with the key 0). A large one finding nothing else waiting
    // to be sent goes straight from where it lies to the socket, header and
    // payload in one system call, and only what the socket does not take is
    // copied into the output; any other is copied into the output. False
    // when the output has no room now (the writable hook tells when it has).
    bool put_plain_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked);
    // The same, masked with `out_key` on the way out (a connecting side
    // passing on a frame that still carries its sender's mask `key`, or
    // none when `key` is null). Returns where the payload's copy starts.
    std::uint8_t* put_remasked_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                     const std::uint8_t* key, const std::uint8_t out_key[4]);
    // Whether a frame of `payload_size` bytes can be written in place at all;
    // a longer one goes through the WebSocket layer, which writes it in pieces.
    static bool fits_in_place(std::size_t payload_size, bool masked);

    // The payload of the complete final binary frame at the start of the
    // buffered input, unmasked in place and consumed; valid until the next
    // read. Nullopt when anything else comes next: the WebSocket layer reads it.
    std::optional<std::span<std::uint8_t>> take_binary_frame(bool masked, std::size_t max_length);

    // The same for a masked frame, left masked: its reader unmasks what it
    // needs, where it copies it to.
    struct MaskedPayload {
        std::span<std::uint8_t> bytes;
        std::uint8_t key[4];
    };
    std::optional<MaskedPayload> take_masked_binary_frame(std::size_t max_length);

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler)
    {
        return boost::asio::async_initiate<Handler, void(error_code, std::size_t)>(
            [this](auto h, const MutableBuffers& b) { start_read(std::move(h), b); }, handler, buffers);
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler)
    {
        return boost::asio::async_initiate<Handler, void(error_code, std::size_t)>(
            [this](auto h, const ConstBuffers& b) { start_write(std::move(h), b); }, handler, buffers);
    }

    // Completes once every buffered byte has been sent (or sending failed).
    template <class Handler>
    void async_drain(Handler&& handler)
    {
        if (write_error_ || (!writing_ && out_[fill_].size == 0)) {
            boost::asio::post(get_executor(),
                              [h = std::forward<Handler>(handler), ec = write_error_]() mutable { std::move(h)(ec); });
            return;
        }
        DrainHandler drain(std::forward<Handler>(handler));
        drain_.swap(drain);  // move assignment would wrap the handler once more
        start_send();
    }

private:
    using WriteHandler = boost::asio::any_completion_handler<void(error_code, std::size_t)>;
    using DrainHandler = boost::asio::any_completion_handler<void(error_code)>;

    struct OutBuffer {
        StreamBufferPool::Buffer data;
        std::size_t size = 0;
    };

    template <class H>
    void complete_later(H&& h, error_code ec, std::size_t n)
    {
        boost::asio::post(get_executor(), [h = std::forward<H>(h), ec, n]() mutable { std::move(h)(ec, n); });
    }

    std::span<const std::uint8_t> input() const { return {in_.get() + in_begin_, in_end_ - in_begin_}; }
    // Bytes of the input the WebSocket layer may take now (0: read more first).
    std::size_t handable();
    // Whether the input starts with part of a final binary frame that fits
    // the input buffer whole.
    bool data_frame_arriving() const;

    template <class H, class MutableBuffers>
    void start_read(H&& h, const MutableBuffers& buffers)
    {
        namespace asio = boost::asio;
        if (asio::buffer_size(buffers) == 0) {
            complete_later(std::forward<H>(h), error_code{}, 0);
            return;
        }
        // At a frame's start the owner takes what it can in place first.
        const bool await_rest = !in_handshake_ && frame_left_ == 0 && frame_hook_ && frame_hook_() &&
                                data_frame_arriving();
        if (const std::size_t limit = await_rest ? 0 : handable(); limit > 0) {
            const auto n = asio::buffer_copy(buffers, asio::buffer(in_.get() + in_begin_, limit));
            consumed(n);
            complete_later(std::forward<H>(h), error_code{}, n);
            return;
        }
        // About to wait for the network: what the input so far produced goes out.
        note_frames_seen();
        if (idle_hook_)
            idle_hook_();
        flush();
        make_read_room();
        read_input(std::forward<H>(h), buffers);
    }

    // Reads what the network has at hand. A stream moving data keeps its
    // input buffer and waits in a read into it; any other gives the buffer
    // back while it waits (unless it holds the start of a frame).
    template <class H, class MutableBuffers>
    void read_input(H&& h, const MutableBuffers& buffers)
    {
        namespace asio = boost::asio;
        if (in_ && !tls_ && last_read_ >= busy_read) {
            socket_.async_read_some(asio::buffer(in_.get() + in_end_, read_chunk - in_end_),
                                    [this, h = std::forward<H>(h), buffers](error_code e, std::size_t got) mutable {
                                        in_end_ += got;
                                        last_read_ = got;
                                        if (got == 0)
                                            return std::move(h)(e, std::size_t{0});
                                        // An error after some bytes comes again on the next read.
                                        start_read(std::move(h), buffers);
                                    });
            return;
        }
        if (!in_)
            in_ = buffers_->input.take();
        error_code ec;
        const std::size_t got = read_now(ec);
        if (got > 0) {
            in_end_ += got;
            last_read_ = got;
            if (frame_hook_) {
                // Not from here: a frame that keeps arriving in small reads
                // must not nest one read in another.
                asio::post(get_executor(), [this, h = std::forward<H>(h), buffers]() mutable {
                    start_read(std::move(h), buffers);
                });
                return;
            }
            start_read(std::forward<H>(h), buffers);
            return;
        }
        if (ec) {
            complete_later(std::forward<H>(h), ec, 0);
            return;
        }
        if (in_begin_ == in_end_ && last_read_ < busy_read)
            give_back_input();
        // A peek of one byte waits like a read (an async_wait would re-arm
        // the socket's events in the kernel on every wait); the next read
        // takes what it found, or its error.
        socket_.async_receive(asio::buffer(&peek_byte_, 1), TcpSocket::message_peek,
                              [this, h = std::forward<H>(h), buffers](error_code e, std::size_t) mutable {
                                  if (e == asio::error::operation_aborted)
                                      return std::move(h)(e, std::size_t{0});
                                  read_input(std::move(h), buffers);
                              });
    }

    template <class H, class ConstBuffers>
    void start_write(H&& h, const ConstBuffers& buffers)
    {
        namespace asio = boost::asio;
        const std::size_t size = asio::buffer_size(buffers);
        if (write_error_ || size == 0) {
            complete_later(std::forward<H>(h), write_error_, 0);
            return;
        }
        // A write that fits a buffer goes in whole.
        if (room() < std::min(size, write_chunk)) {
            if (writing_) {
                // Both buffers are taken: this write waits for the send. Held
                // through the loop's recycled memory, not the heap.
                WriteHandler held(asio::bind_allocator(asio::recycling_allocator<void>(), std::forward<H>(h)));
                held_.swap(held);
                held_buffers_.assign(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers));
                return;
            }
            start_send();
        }
        const std::size_t n = append(buffers);
        complete_later(std::forward<H>(h), error_code{}, n);
        after_append();
    }

    template <class ConstBuffers>
    std::size_t append(const ConstBuffers& buffers)
    {
        auto& out = out_[fill_];
        const std::size_t n = boost::asio::buffer_copy(boost::asio::buffer(fill_data() + out.size, room()), buffers);
        out.size += n;
        note_progress();
        return n;
    }

    std::size_t room() const { return write_chunk - out_[fill_].size; }
    // The buffer output is added to, taken from the pool when it has none.
    std::uint8_t* fill_data();
    // Reads what the socket has at hand into the input without waiting
    // (would_block counts as no error and nothing read).
    std::size_t read_now(error_code& ec);
    void give_back_input();
    // Writes a plain frame to the socket without waiting; the rest, if any,
    // goes into the output and out with the next send.
    void send_frame_now(std::uint8_t opcode, std::span<const std::uint8_t> payload, bool masked);
    // Room for `n` more bytes of the owner's frames, sending the full buffer if needed.
    bool make_owner_room(std::size_t n);
    // Consumes the complete final binary frame at the start of the input and
    // returns its header and payload; nullopt when anything else comes next.
    std::optional<std::pair<websocket_frame::Header, std::uint8_t*>> take_frame(bool masked, std::size_t max_length);
    void note_frames_seen();
    void frame_completed() { ++frames_completed_; }
    void note_progress()
    {
        ++progress_;
        if (group_)
            group_->note_progress();
    }
    void consumed(std::size_t n);
    void make_read_room();
    void after_append();
    // Output waits: for a pass of the loop, or the group's decision.
    void await_flush();
    void schedule_pass();
    void on_pass();
    void start_send();
    void on_sent(error_code ec, int which);

    TcpSocket socket_;
    std::unique_ptr<TlsStream> tls_;
    std::shared_ptr<FlushGroup> group_;
    std::shared_ptr<StreamBuffers> buffers_;
    std::weak_ptr<void> owner_;
    std::function<void()> idle_hook_;
    std::function<void()> writable_hook_;
    std::function<bool()> frame_hook_;

    StreamBufferPool::Buffer in_;
    std::uint8_t peek_byte_ = 0;
    std::size_t last_read_ = 0;  // bytes the last network read brought
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t frames_completed_ = 0;
    std::uint64_t frames_seen_ = 0;
    std::chrono::steady_clock::time_point last_frame_time_ = std::chrono::steady_clock::now();
    // Until the handshake's header block has been handed out, how much of
    // its blank-line terminator has been seen; then the bytes left of the
    // frame being handed out (0: a frame header comes next).
    bool in_handshake_ = true;
    int terminator_seen_ = 0;
    std::uint64_t frame_left_ = 0;

    std::array<OutBuffer, 2> out_;
    int fill_ = 0;
    bool writing_ = false;
    error_code write_error_;
    WriteHandler held_;
    std::vector<boost::asio::const_buffer> held_buffers_;
    DrainHandler drain_;

    // Reads and writes done so far: a pass that saw this change defers the flush.
    std::uint64_t progress_ = 0;
    std::uint64_t progress_seen_ = 0;
    bool pass_scheduled_ = false;
    int deferred_passes_ = 0;
    bool urgent_ = false;

    friend class FlushGroup;
    bool dirty_listed_ = false;
};

// Hooks the WebSocket layer looks up for its next layer.
void teardown(boost::beast::role_type role, BufferedStream& stream, boost::system::error_code& ec);
void beast_close_socket(BufferedStream& stream);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, BufferedStream& stream, TeardownHandler&& handler);

}  // namespace tunvex

#include <boost/beast/websocket/teardown.hpp>

namespace tunvex {

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, BufferedStream& stream, TeardownHandler&& handler)
{
    // The close frame may still sit in the output buffer: send it first.
    stream.async_drain([role, &stream, h = std::forward<TeardownHandler>(handler)](boost::system::error_code) mutable {
        boost::beast::websocket::async_teardown(role, stream.next_layer(), std::move(h));
    });
}

}  // namespace tunvex
