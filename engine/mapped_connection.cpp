/*
 * Moves bytes between one local TCP socket and the relay through the Forwarder. do_read scatters
 * socket reads into pooled frames, and on_read stamps each frame with a header and hands it to
 * send_frame. deliver queues relay data, or writes it straight away, and start_write and on_write
 * drain that queue. The flow state decides how much each read may take: pending and credit
 * sessions spend send_credit_, which start_flow and add_credit refill, and credit sessions return
 * credit through taken_locally as local writes complete. Closing runs through shut_after_flush,
 * shut_down_both or shut_now, whose flags stop reads and let pending writes drain or be dropped.
 */
#include "engine/mapped_connection.hpp"

#include "engine/diagnostics.hpp"
#include "engine/forwarder.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// The output queue's high and low reports drive the relay stall: only sessions not under credit
// start one, and any stall is lifted at the low mark.
MappedConnection::MappedConnection(Forwarder& forwarder, TcpSocket socket, std::uint64_t id, protocol::FrameTag tag,
                                   bool paced, Flow flow)
    : forwarder_(forwarder), socket_(std::move(socket)), id_(id), tag_(tag), paced_(paced), flow_(flow)
{
    // The queue is this connection's own: its reports come synchronously.
    output_.on_high([this] {
        if (flow_ != Flow::credit && !stalled_)
            stall(true);
    });
    output_.on_low([this] {
        if (stalled_)
            stall(false);
    });
}

// A stall still standing is lifted, so the Forwarder does not keep relay reads held for a
// connection that is gone.
MappedConnection::~MappedConnection()
{
    if (stalled_)
        forwarder_.connection_stalled(*this, false);
}

// ---- Flow control ----

void MappedConnection::start_flow(const protocol::FlowStart& start, std::uint32_t own_window)
{
    // A second flow start after credit began changes nothing.
    if (flow_ == Flow::credit)
        return;
    // Window 0 means no per-session credit, and a pending session falls back to legacy. Otherwise
    // the credit is the window minus what was already sent: a window of 65536 after 20000 bytes
    // leaves 45536, and it is 0 once more than the window was sent.
    if (start.window == 0) {
        end_pending();
        return;
    }
    // What was sent before the news counts against the window already.
    send_credit_ = start.window > data_sent_ ? start.window - data_sent_ : 0;
    // Large frames are capped at protocol::large_frame_data, and a value at or below
    // max_frame_data turns them off (0).
    large_frame_data_ = std::min<std::size_t>(start.max_frame_data, protocol::large_frame_data);
    if (large_frame_data_ <= protocol::max_frame_data)
        large_frame_data_ = 0;
    window_ = own_window;
    // The product is formed in 64 bits so own_window times 16 cannot wrap before the cap applies.
    window_ceiling_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{own_window} * window_growth, protocol::max_window));
    // Starts the first timing round for window growth.
    window_round_at_ = std::chrono::steady_clock::now();
    // Received bytes count against the window only from here on.
    outstanding_ = 0;
    flow_ = Flow::credit;
    // A stall begun while pending is lifted here if the queue is already below the low mark,
    // without waiting for a further low report.
    if (stalled_ && unwritten() < buffer_low)
        stall(false);
    // A read that stopped for lack of initial credit resumes once the new credit is positive.
    if (waiting_credit_ && send_credit_ > 0) {
        waiting_credit_ = false;
        do_read();
    }
}

void MappedConnection::end_pending()
{
    // Only pending sessions change; a credit session keeps its windows.
    if (flow_ != Flow::pending)
        return;
    flow_ = Flow::legacy;
    // Legacy reads are not bounded by credit, so a read waiting for credit can start.
    if (waiting_credit_) {
        waiting_credit_ = false;
        do_read();
    }
}

void MappedConnection::add_credit(std::uint32_t bytes)
{
    // Credit is ignored unless the session is under credit; a pending session keeps only its
    // initial credit.
    if (flow_ != Flow::credit)
        return;
    // The 64-bit counter lets repeated grants add up without wrapping at 32 bits.
    send_credit_ += bytes;
    if (waiting_credit_) {
        waiting_credit_ = false;
        do_read();
    }
}

// Pending and credit sessions are cut to their credit: 3000 bytes of credit with most at 65536
// gives 3000.
std::size_t MappedConnection::read_budget(std::size_t most) const
{
    if (flow_ == Flow::legacy)
        return most;
    return static_cast<std::size_t>(std::min<std::uint64_t>(send_credit_, most));
}

void MappedConnection::taken_locally(std::size_t bytes)
{
    // Only credit sessions return credit, and none after the session is closed.
    if (flow_ != Flow::credit || closed_)
        return;
    taken_ += bytes;
    // In batches: one message per quarter window keeps a fast stream
    // going without a message per write.
    if (taken_ < window_ / 4)
        return;
    // With a window of 65536 the batch threshold is 16384, so 16384 bytes taken give a grant of
    // 16384 unless a round completes and the window grows.
    std::uint64_t grant = taken_;
    window_round_ += taken_;
    // A whole window given back completes a round.
    if (window_round_ >= window_) {
        const auto now = std::chrono::steady_clock::now();
        // The window doubles only if the round took less than fast_window_round, nothing waits
        // unwritten and the ceiling is not reached. For example, a window of 65536 with a ceiling
        // of 1048576 becomes 131072, and the grant gains 65536.
        if (now - window_round_at_ < fast_window_round && unwritten() == 0 && window_ < window_ceiling_) {
            // The extra credit lets the sender have the doubled window outstanding.
            const std::uint32_t grown = std::min(window_ceiling_, window_ * 2);
            grant += grown - window_;
            window_ = grown;
        }
        // Every completed round, fast or not, restarts the count and the timer.
        window_round_ = 0;
        window_round_at_ = now;
    }
    // Credit goes back under the tag of the direction this side receives, the opposite of the tag
    // on its own frames.
    const auto received = tag_ == protocol::FrameTag::to_sharing ? protocol::FrameTag::to_mapping
                                                                 : protocol::FrameTag::to_sharing;
    forwarder_.send_credit({static_cast<std::uint8_t>(received), id_, static_cast<std::uint32_t>(grant)});
    // outstanding_ drops by what was taken, clamped at zero.
    outstanding_ -= std::min(outstanding_, taken_);
    taken_ = 0;
}

// ---- Local reads ----

void MappedConnection::continue_reading() { do_read(); }

void MappedConnection::do_read()
{
    // At most one read is pending, and none starts once the connection is closed or shut.
    if (reading_ || closed_ || shut_)
        return;
    // Pacing applies only to paced connections, and only while the Forwarder reports an upload
    // limit.
    const bool paced_now = paced_ && forwarder_.upload_limited();
    // Large frames are chosen only when the other end takes them, the last read left the width at
    // its maximum and no pacing is active.
    large_read_ = large_frame_data_ > 0 && read_width_ == max_read_frames && !paced_now;
    // The budget is four large frames' data or 64 KiB, cut down to the remaining credit.
    const std::size_t budget = read_budget(large_read_ ? max_large_read_frames * large_frame_data_ : max_read_bytes);
    // Besides add_credit, start_flow and end_pending also restart a read that stopped here.
    if (budget == 0) {
        waiting_credit_ = true;  // add_credit() resumes
        return;
    }
    if (large_read_) {
        // A connection that keeps filling its reads: large frames.
        std::size_t left = budget;
        // Frames are taken until the budget is spent: a budget of one and a half large frames
        // gives two buffers, the second half-sized.
        read_count_ = 0;
        while (left > 0 && read_count_ < max_large_read_frames) {
            read_frames_[read_count_] = forwarder_.large_frames().acquire();
            const std::size_t n = std::min(left, large_frame_data_);
            read_buffers_[read_count_] = asio::buffer(read_frames_[read_count_]->data_area(), n);
            left -= n;
            ++read_count_;
        }
    } else {
        auto& pool = forwarder_.frames();
        const std::size_t per_frame = pool.frame_data();
        // The width is the smallest of the learned width, 64 and the frames the budget needs,
        // rounded up. With 4096 data bytes per frame, a budget of 5000 gives at most 2.
        std::size_t width = std::min({read_width_, max_read_frames, (budget + per_frame - 1) / per_frame});
        // Under a rate limit the pacing looks at every frame.
        if (paced_now)
            width = 1;
        std::size_t left = budget;
        for (std::size_t i = 0; i < width; ++i) {
            read_frames_[i] = pool.acquire();
            // The last buffer may be short, so the read never exceeds the budget.
            const std::size_t n = std::min(per_frame, left);
            read_buffers_[i] = asio::buffer(read_frames_[i]->data_area(), n);
            left -= n;
        }
        read_count_ = width;
    }
    // The handler holds a shared_ptr to this, so the connection outlives the pending read.
    reading_ = true;
    socket_.async_read_some(std::span<const asio::mutable_buffer>(read_buffers_.data(), read_count_),
                            beast::bind_front_handler(&MappedConnection::on_read, shared_from_this()));
}

// Frames that on_read passed on were moved out and are empty here; the rest are dropped.
void MappedConnection::release_read_frames()
{
    for (std::size_t i = 0; i < read_count_; ++i)
        read_frames_[i].reset();
    read_count_ = 0;
}

void MappedConnection::on_read(const error_code& ec, std::size_t n)
{
    // Cleared first, so that a do_read from here or from the Forwarder can start the next read.
    reading_ = false;
    // Bytes from a read completing after close or shutdown are discarded. Only an error, end of
    // stream among them, goes to on_read_end.
    if (ec || closed_ || shut_) {
        release_read_frames();
        if (ec)
            on_read_end(ec);
        return;
    }
    std::size_t left = n;
    std::size_t used = 0;
    bool filled = true;
    // Scatter reads fill buffers in order, so the loop stops once n is used up, and filled tells
    // whether the last frame used was full.
    for (std::size_t i = 0; i < read_count_ && left > 0; ++i) {
        const std::size_t room = read_buffers_[i].size();
        const std::size_t got = std::min(room, left);
        filled = got == room;
        FramePtr frame = std::move(read_frames_[i]);
        // The size covers the header plus only the bytes this frame received.
        frame->size = protocol::frame_header_size + got;
        protocol::write_frame_header(frame->bytes, tag_, id_);
        forwarder_.send_frame(std::move(frame));
        left -= got;
        ++used;
    }
    // data_sent_ lets start_flow count what was sent before the window was known.
    data_sent_ += n;
    // Pending and credit sessions spend the bytes from their credit, clamped at zero.
    if (flow_ != Flow::legacy)
        send_credit_ -= std::min<std::uint64_t>(send_credit_, n);
    // Reads that fill every frame widen the next one; a large frame stays
    // while it keeps filling.
    constexpr std::size_t small = protocol::max_frame_data;
    // Small reads double their width when every frame filled (1, 2, 4 up to 64), and otherwise
    // shrink to the frames used, at least 1. If small frames held 16384 bytes, a large read of
    // 40000 bytes, short of one large frame, would set the width to 3.
    if (large_read_)
        read_width_ = n >= large_frame_data_ ? max_read_frames : std::max<std::size_t>((n + small - 1) / small, 1);
    else
        read_width_ = used == read_count_ && filled ? std::min(read_count_ * 2, max_read_frames)
                                                    : std::max<std::size_t>(used, 1);
    release_read_frames();
    // The Forwarder decides whether reading goes on now; otherwise reads resume through
    // continue_reading.
    if (forwarder_.may_read(*this, paced_))
        do_read();
}

// ---- Local writes ----

void MappedConnection::deliver(std::span<const std::uint8_t> data)
{
    // Data after a failed write or a shutdown is dropped, and empty pieces queue nothing.
    if (write_failed_ || shut_ || shut_pending_ || data.empty())
        return;
    // Under credit, each received byte stays outstanding until taken_locally gives it back.
    if (flow_ == Flow::credit) {
        outstanding_ += data.size();
        if (outstanding_ > window_) {
            // The other end ignores our window: this session ends, the others go on.
            forwarder_.diagnostics().err("session " + std::to_string(id_) + ": the other end sent " +
                                         std::to_string(outstanding_) + " bytes into a window of " +
                                         std::to_string(window_) + "; closing it");
            close(true);
            return;
        }
    }
    // A large piece arriving at an empty queue goes straight from the caller's buffer to the
    // socket. Whatever the socket does not take now is queued below, behind nothing, so order
    // holds.
    if (output_.empty() && data.size() >= direct_write_min && may_write()) {
        data = data.subspan(write_now(data));
        // Stop if all of it went, or if the direct write failed, since write_now then reports all
        // of it taken.
        if (data.empty() || write_failed_ || shut_)
            return;
    }
    // A new buffer starts when none is queued, when every queued buffer belongs to the pending
    // write (whose bytes must not change), or when appending would pass one batch.
    if (output_.empty() || output_.size() == writing_count_ ||
        output_.back()->buffer.size() + data.size() > write_batch) {
        MessagePtr buffer = forwarder_.write_buffers().get();
        // Reserves at least one batch, and more for a piece longer than a batch.
        buffer->buffer.reserve(std::max(write_batch, data.size()));
        output_.push(std::move(buffer), 0);
    }
    auto& buffer = output_.back()->buffer;
    auto space = buffer.prepare(data.size());
    std::memcpy(space.data(), data.data(), data.size());
    buffer.commit(data.size());
    // grow_back keeps the queue's byte count, and with it the high and low reports, in step with
    // the appended data.
    output_.grow_back(data.size());
    // A full batch beyond what is already being written starts a write now; start_write does
    // nothing while one is pending.
    if (output_.bytes() - writing_bytes_ >= write_batch) {
        start_write();
    } else if (writing_count_ == 0 && !write_listed_) {
        // More relay data for this socket may be at hand: write once the
        // relay connection has none left.
        write_listed_ = true;
        forwarder_.write_later(*this);
    }
}

void MappedConnection::flush_writes()
{
    // Clearing the flag first lets a later deliver list this connection again.
    write_listed_ = false;
    start_write();
}

void MappedConnection::start_write()
{
    // Only one local write runs at a time, and while may_write is false the data waits in the
    // queue.
    if (writing_count_ > 0 || write_failed_ || shut_ || output_.empty() || !may_write())
        return;
    // At most 16 buffers go in one gather write; the rest waits for on_write.
    const std::size_t count = std::min(output_.size(), max_write_buffers);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& buffer = output_.at(i)->buffer;
        write_buffers_[i] = buffer.data();
        // writing_bytes_ lets deliver tell how much queued data is not yet part of a write.
        writing_bytes_ += buffer.size();
    }
    writing_count_ = count;
    asio::async_write(socket_, std::span<const asio::const_buffer>(write_buffers_.data(), count),
                      beast::bind_front_handler(&MappedConnection::on_write, shared_from_this()));
}

std::size_t MappedConnection::write_now(std::span<const std::uint8_t> data)
{
    error_code ec;
    // In non-blocking mode write_some returns at once instead of waiting for room.
    if (!socket_.non_blocking())
        socket_.non_blocking(true, ec);
    // If switching the mode fails, ec stays set and the socket is treated below as failed.
    const std::size_t n = ec ? 0 : socket_.write_some(asio::buffer(data.data(), data.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        return n;  // the rest queues and goes out with the next write
    if (ec) {
        write_failed();
        return data.size();
    }
    // Direct writes return credit just like queued ones.
    taken_locally(n);
    return n;
}

void MappedConnection::write_failed()
{
    // The local end is gone; what it would have received is dropped.
    write_failed_ = true;
    drop_unwritten();
    // A shutdown waiting for the flush need not wait any longer.
    if (shut_pending_)
        shut_down_both();
}

void MappedConnection::on_write(const error_code& ec, std::size_t n)
{
    // The write's buffers leave the queue whether it succeeded or not. writing_count_ is cleared
    // first, so drop_unwritten and start_write see no pending write.
    const std::size_t written = writing_count_;
    writing_count_ = 0;
    writing_bytes_ = 0;
    for (std::size_t i = 0; i < written; ++i)
        output_.pop();  // below the low mark: resumes the relay reads
    if (ec)
        return write_failed();
    // After shut_down_both, nothing is credited back and the rest is dropped.
    if (shut_) {
        drop_unwritten();
        return;
    }
    // n covers the whole gather write, so one credit report counts all its buffers.
    taken_locally(n);
    // While data remains queued, the flush notice and a deferred shutdown wait.
    if (!output_.empty())
        return start_write();
    on_flushed();
    if (shut_pending_)
        shut_down_both();
}

void MappedConnection::drop_unwritten()
{
    // Dropped data no longer holds back the relay reads.
    if (stalled_)
        stall(false);
    if (writing_count_ == 0)
        output_.clear();  // else on_write drops the rest once the write lets go of its buffers
}

void MappedConnection::stall(bool on)
{
    // stalled_ mirrors what the Forwarder was told, so that the destructor and drop_unwritten can
    // lift the stall.
    stalled_ = on;
    forwarder_.connection_stalled(*this, on);
}

void MappedConnection::shut_after_flush()
{
    // closed_ stops further reads and credit returns. Only the receive side is shut, so queued
    // relay data can still go out.
    closed_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
    start_write();  // what was gathered goes out before the end
    // The full shutdown waits for on_write while a write is pending or data remains that could be
    // written; a failed socket shuts at once.
    if (writing_count_ > 0 || (!output_.empty() && !write_failed_))
        shut_pending_ = true;
    else
        shut_down_both();
}

void MappedConnection::shut_down_both()
{
    shut_pending_ = false;
    // Runs at most once, and shut_pending_ is cleared either way.
    if (shut_)
        return;
    shut_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    // Queued data is dropped; the buffers of a pending write are let go in on_write.
    drop_unwritten();
}

// Unlike shut_after_flush, nothing queued is written: the socket is shut and closed at once.
void MappedConnection::shut_now()
{
    closed_ = true;
    shut_pending_ = false;
    shut_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    // Closing makes pending asio operations complete with an error, so on_read and on_write run
    // and let go of their frames and buffers.
    socket_.close(ignored);
    drop_unwritten();
}

}  // namespace tunvex
