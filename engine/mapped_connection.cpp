#include "engine/mapped_connection.hpp"

#include "engine/forwarder.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <cstring>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

MappedConnection::MappedConnection(Forwarder& forwarder, TcpSocket socket, std::uint64_t id)
    : forwarder_(forwarder), socket_(std::move(socket)), id_(id)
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
    reading_ = true;
    read_frame_ = forwarder_.frames().acquire();
    socket_.async_read_some(asio::buffer(read_frame_->data_area(), protocol::max_frame_data),
                            beast::bind_front_handler(&MappedConnection::on_read, shared_from_this()));
}

void MappedConnection::on_read(const error_code& ec, std::size_t n)
{
    reading_ = false;
    FramePtr frame = std::move(read_frame_);
    if (ec)
        return on_read_end(ec);
    if (closed_ || shut_)
        return;
    frame->size = protocol::frame_header_size + n;
    on_chunk(std::move(frame));
}

void MappedConnection::forward(FramePtr frame, protocol::FrameTag tag, bool paced)
{
    protocol::write_frame_header(frame->bytes.data(), tag, id_);
    forwarder_.send_frame(std::move(frame));
    if (forwarder_.may_read(*this, paced))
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
