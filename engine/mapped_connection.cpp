#include "engine/mapped_connection.hpp"

#include "engine/forwarder.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <algorithm>
#include <cstring>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

MappedConnection::MappedConnection(Forwarder& forwarder, TcpSocket socket, std::uint64_t id, protocol::FrameTag tag,
                                   bool paced)
    : forwarder_(forwarder), socket_(std::move(socket)), id_(id), tag_(tag), paced_(paced)
{
}

MappedConnection::~MappedConnection()
{
    if (stalled_)
        forwarder_.connection_stalled(*this, false);
}

void MappedConnection::continue_reading() { do_read(); }

void MappedConnection::do_read()
{
    if (reading_ || closed_ || shut_)
        return;
    auto& pool = forwarder_.frames();
    const std::size_t per_frame = pool.frame_data();
    std::size_t width = std::min({read_width_, max_read_frames, std::max<std::size_t>(max_read_bytes / per_frame, 1)});
    // Under a rate limit the pacing looks at every frame.
    if (paced_ && forwarder_.upload_limited())
        width = 1;
    for (std::size_t i = 0; i < width; ++i) {
        read_frames_[i] = pool.acquire();
        read_buffers_[i] = asio::buffer(read_frames_[i]->data_area(), per_frame);
    }
    read_count_ = width;
    reading_ = true;
    socket_.async_read_some(std::span<const asio::mutable_buffer>(read_buffers_.data(), width),
                            beast::bind_front_handler(&MappedConnection::on_read, shared_from_this()));
}

void MappedConnection::release_read_frames()
{
    for (std::size_t i = 0; i < read_count_; ++i)
        read_frames_[i].reset();
    read_count_ = 0;
}

void MappedConnection::on_read(const error_code& ec, std::size_t n)
{
    reading_ = false;
    if (ec || closed_ || shut_) {
        release_read_frames();
        if (ec)
            on_read_end(ec);
        return;
    }
    const std::size_t per_frame = forwarder_.frames().frame_data();
    const std::size_t used = std::min((n + per_frame - 1) / per_frame, read_count_);
    for (std::size_t i = 0; i < used; ++i) {
        FramePtr frame = std::move(read_frames_[i]);
        frame->size = protocol::frame_header_size + std::min(per_frame, n - i * per_frame);
        protocol::write_frame_header(frame->bytes, tag_, id_);
        forwarder_.send_frame(std::move(frame));
    }
    read_width_ = used == read_count_ ? std::min(read_count_ * 2, max_read_frames) : std::max<std::size_t>(used, 1);
    release_read_frames();
    if (forwarder_.may_read(*this, paced_))
        do_read();
}

void MappedConnection::deliver(std::span<const std::uint8_t> data)
{
    if (write_failed_ || shut_ || shut_pending_ || data.empty())
        return;
    auto space = pending_.prepare(data.size());
    std::memcpy(space.data(), data.data(), data.size());
    pending_.commit(data.size());
    if (!stalled_ && unwritten() > buffer_high)
        stall(true);
    if (pending_.size() >= write_batch) {
        start_write();
    } else if (!writing_ && !write_listed_) {
        // More relay data for this socket may be at hand: write once the
        // relay connection has none left.
        write_listed_ = true;
        forwarder_.write_later(*this);
    }
}

void MappedConnection::flush_writes()
{
    write_listed_ = false;
    start_write();
}

void MappedConnection::start_write()
{
    if (writing_ || write_failed_ || shut_ || pending_.size() == 0 || !may_write())
        return;
    std::swap(pending_, writing_buffer_);
    writing_ = true;
    asio::async_write(socket_, writing_buffer_.data(),
                      beast::bind_front_handler(&MappedConnection::on_write, shared_from_this()));
}

void MappedConnection::on_write(const error_code& ec, std::size_t)
{
    writing_ = false;
    writing_buffer_.consume(writing_buffer_.size());
    if (ec) {
        // The local end is gone; what it would have received is dropped.
        write_failed_ = true;
        pending_.consume(pending_.size());
    }
    if (stalled_ && unwritten() < buffer_low)
        stall(false);
    if (ec) {
        if (shut_pending_)
            shut_down_both();
        return;
    }
    if (pending_.size() > 0)
        return start_write();
    on_flushed();
    if (shut_pending_)
        shut_down_both();
}

void MappedConnection::stall(bool on)
{
    stalled_ = on;
    forwarder_.connection_stalled(*this, on);
}

void MappedConnection::shut_after_flush()
{
    closed_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
    start_write();  // what was gathered goes out before the end
    if (writing_ || (pending_.size() > 0 && !write_failed_))
        shut_pending_ = true;
    else
        shut_down_both();
}

void MappedConnection::shut_down_both()
{
    shut_pending_ = false;
    if (shut_)
        return;
    shut_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    pending_.consume(pending_.size());
    if (stalled_)
        stall(false);
}

void MappedConnection::shut_now()
{
    closed_ = true;
    shut_pending_ = false;
    shut_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    pending_.consume(pending_.size());
    if (stalled_)
        stall(false);
}

}  // namespace tunvex
