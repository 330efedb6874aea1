// What a mapping-side Session and a sharing-side ServiceConnect share: a
// local TCP socket read into pooled frames, writes of relay data to that
// socket in arrival order, and the session's flow control.
//
// One read fills up to 64 frames at once (a scatter read into their data
// areas); the number grows while reads fill all of them and shrinks when
// they do not, so an idle connection holds one frame only. Where the other
// end takes large frames, a connection that keeps filling its reads reads
// into one large frame instead.
//
// Relay data waits in an output queue of pooled buffers of up to one batch
// each, gathered until the relay connection has no more input at hand (or
// a batch is full); one local write takes every buffer queued by then. The
// buffers go back to the Forwarder's pool once written, so a warm
// connection allocates nothing per frame and an idle one holds none.
//
// Flow control (protocol/flow_control.hpp): under credit, this side sends no
// more than the other end's window allows and returns credit as its local
// program takes the bytes, so a program that stops reading holds back its
// own session only. Without it (a peer of today's protocol), unwritten
// relay data above a watermark makes the Forwarder hold back the relay
// reads until it drains.
#pragma once

#include "net/asio_types.hpp"
#include "engine/frame_pool.hpp"
#include "net/message_pool.hpp"
#include "net/output_queue.hpp"
#include "protocol/flow_control.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace tunvex {

class Forwarder;

class MappedConnection : public std::enable_shared_from_this<MappedConnection> {
public:
    using tcp = boost::asio::ip::tcp;

    // How the session's data is held back.
    enum class Flow {
        pending,  // the mapping side before it hears: at most the initial credit
        legacy,   // the other end does not take part: connection-wide brakes only
        credit,   // per-session windows
    };

    // Unwritten relay data above `high` stalls the relay reads until it is
    // below `low` again (sessions without credit only).
    static constexpr std::size_t buffer_high = std::size_t{1} << 20;
    static constexpr std::size_t buffer_low = std::size_t{256} << 10;
    // Most frames, and most data bytes, one local read fills.
    static constexpr std::size_t max_read_frames = 64;
    static constexpr std::size_t max_read_bytes = std::size_t{64} << 10;
    // Large frames one read fills: one send then carries several.
    static constexpr std::size_t max_large_read_frames = 4;
    // Relay data that starts a local write without waiting for the batch to
    // end; also the size of each queued buffer.
    static constexpr std::size_t write_batch = std::size_t{64} << 10;
    // Most queued buffers one local write takes.
    static constexpr std::size_t max_write_buffers = 16;
    // Relay data at least this long, arriving while nothing waits to be
    // written, is written to the socket at once from where it was received
    // (no copy into the queue); shorter pieces are gathered into one write.
    static constexpr std::size_t direct_write_min = std::size_t{16} << 10;
    // A window whose every byte the program took within this time doubles,
    // up to `window_growth` times the configured one: a small window must not
    // throttle a fast stream, and a stalled program never gets it to grow.
    static constexpr std::chrono::milliseconds fast_window_round{20};
    static constexpr std::uint32_t window_growth = 16;

    // Local bytes go to the relay in frames tagged `tag`; `paced` ones (the
    // mapping side) run the upload pacing.
    MappedConnection(Forwarder& forwarder, TcpSocket socket, std::uint64_t id, protocol::FrameTag tag, bool paced,
                     Flow flow);
    virtual ~MappedConnection();
    MappedConnection(const MappedConnection&) = delete;
    MappedConnection& operator=(const MappedConnection&) = delete;

    std::uint64_t id() const { return id_; }
    bool closed() const { return closed_; }
    Flow flow() const { return flow_; }

    // With notice the relay hears of it ("sclose:" or "close:"); either way once only.
    virtual void close(bool notice) = 0;

    // Relay data for the local socket, written in arrival order.
    void deliver(std::span<const std::uint8_t> data);
    // Starts writing the relay data gathered so far.
    void flush_writes();
    // Starts the next read if none is pending (after a pause of the reads).
    void continue_reading();
    // End of a run: shut the socket at once, nothing more is sent anywhere.
    void shut_now();

    // The relay says how the session runs: under credit with the other
    // end's window, or (window 0) without.
    void start_flow(const protocol::FlowStart& start, std::uint32_t own_window);
    // The relay does not carry flow control: a pending session runs without it.
    void end_pending();
    // The other end took `bytes` more of what this side sent.
    void add_credit(std::uint32_t bytes);

protected:
    virtual void on_read_end(const boost::system::error_code& ec) = 0;
    // Whether relay data may be written yet (a service still connecting may not).
    virtual bool may_write() const { return true; }
    // Every byte handed over so far has been written.
    virtual void on_flushed() {}

    void do_read();
    void start_write();
    // Marks closed, stops reading now and shuts the socket once the data
    // already received from the relay is written.
    void shut_after_flush();
    std::size_t unwritten() const { return output_.bytes(); }

    Forwarder& forwarder_;
    TcpSocket socket_;
    const std::uint64_t id_;
    bool closed_ = false;

private:
    void on_read(const boost::system::error_code& ec, std::size_t n);
    void release_read_frames();
    void on_write(const boost::system::error_code& ec, std::size_t n);
    // Writes what the socket takes of `data` now, without waiting; returns
    // how much it took (all of it once the socket has failed).
    std::size_t write_now(std::span<const std::uint8_t> data);
    void write_failed();
    // Drops the queued relay data a pending write does not point into.
    void drop_unwritten();
    void stall(bool on);
    void shut_down_both();
    // Bytes the next read may take: what the credit allows, at most `most`.
    std::size_t read_budget(std::size_t most) const;
    void taken_locally(std::size_t bytes);

    const protocol::FrameTag tag_;
    const bool paced_;
    std::array<FramePtr, max_read_frames> read_frames_;
    std::array<boost::asio::mutable_buffer, max_read_frames> read_buffers_;
    std::size_t read_count_ = 0;  // frames of the pending read
    std::size_t read_width_ = 1;  // frames the next read may fill
    bool large_read_ = false;     // the pending read fills large frames
    bool reading_ = false;
    bool write_listed_ = false;
    // Legacy sessions stall the relay reads at its high mark and resume below its low one.
    OutputQueue<MessagePtr> output_{{buffer_low, buffer_high, 0}};
    std::size_t writing_count_ = 0;  // queued buffers of the pending local write
    std::size_t writing_bytes_ = 0;
    std::array<boost::asio::const_buffer, max_write_buffers> write_buffers_;
    bool write_failed_ = false;
    bool shut_pending_ = false;
    bool shut_ = false;
    bool stalled_ = false;

    Flow flow_;
    std::uint64_t send_credit_ = protocol::initial_credit;  // pending and credit: what may still be sent
    std::uint64_t data_sent_ = 0;
    std::size_t large_frame_data_ = 0;  // 0: frames of today's size only
    bool waiting_credit_ = false;
    std::uint32_t window_ = 0;          // credit: what the other end may have outstanding here
    std::uint32_t window_ceiling_ = 0;  // how far the window may grow for a fast stream
    std::uint64_t outstanding_ = 0;     // received and not yet given back as credit
    std::uint64_t taken_ = 0;           // written locally since the last credit message
    // Credit given back since `window_round_at_`: a whole window of it in
    // next to no time means a fast stream whose program keeps up.
    std::uint64_t window_round_ = 0;
    std::chrono::steady_clock::time_point window_round_at_{};
};

}  // namespace tunvex
