/*
 * Implements the batching. A write_some copies into the filling buffer and completes at once. The
 * socket is then sent straight away if that buffer is full, or else listed with its FlushGroup,
 * whose posted pass sends every listed socket. A send swaps the buffers so that appends continue
 * into the other one. on_sent then frees the sent buffer and resumes a held write, a pending drain
 * or the next send.
 */
#include "relay/buffered_socket.hpp"

#include <boost/asio/write.hpp>

namespace tunvex::relay {

FlushGroup::FlushGroup(asio::io_context::executor_type executor) : executor_(executor)
{
    dirty_.reserve(256);
    flushing_.reserve(256);
}

void FlushGroup::mark_dirty(BufferedSocket& socket)
{
    if (socket.dirty_listed_)
        return;
    socket.dirty_listed_ = true;
    dirty_.push_back(&socket);
    schedule();
}

void FlushGroup::forget(BufferedSocket& socket)
{
    if (!socket.dirty_listed_)
        return;
    socket.dirty_listed_ = false;
    std::erase(dirty_, &socket);
}

void FlushGroup::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    progress_seen_ = progress_;
    asio::post(executor_, [this] { on_pass(); });
}

void FlushGroup::on_pass()
{
    scheduled_ = false;
    if (dirty_.empty())
        return;
    // Data moved since the pass was scheduled: more may come, wait one more.
    if (progress_ != progress_seen_) {
        schedule();
        return;
    }
    flush_all();
}

void FlushGroup::flush_all()
{
    flushing_.swap(dirty_);
    for (BufferedSocket* s : flushing_) {
        // The flag is cleared before flush so that the forget inside start_send returns early and
        // never erases from the list being walked.
        s->dirty_listed_ = false;
        s->flush();
    }
    flushing_.clear();
}

BufferedSocket::BufferedSocket(socket_type socket, std::shared_ptr<FlushGroup> group)
    : socket_(std::move(socket)), group_(std::move(group)), in_(read_chunk)
{
    out_[0].reserve(write_chunk);
    out_[1].reserve(write_chunk);
}

// Removes the socket from the dirty list so that a later pass never flushes a destroyed socket.
BufferedSocket::~BufferedSocket() { group_->forget(*this); }

void BufferedSocket::flush() { start_send(); }

void BufferedSocket::close()
{
    error_code ignored;
    socket_.close(ignored);
}

void BufferedSocket::after_append()
{
    if (writing_)
        return;  // on_sent picks the rest up
    if (room() == 0)
        start_send();
    else
        group_->mark_dirty(*this);
}

void BufferedSocket::start_send()
{
    if (writing_ || out_[fill_].empty())
        return;
    // A socket being sent needs no pass; forget also clears its flag so that a later append can
    // list it again.
    group_->forget(*this);
    const int which = fill_;
    fill_ ^= 1;
    writing_ = true;
    // keep holds the owner alive until the write completes, since the handler uses this.
    asio::async_write(socket_, asio::buffer(out_[which]),
                      [this, which, keep = owner_.lock()](error_code ec, std::size_t) { on_sent(ec, which); });
}

void BufferedSocket::on_sent(error_code ec, int which)
{
    writing_ = false;
    out_[which].clear();
    if (ec) {
        write_error_ = ec;
        if (held_)
            complete_later(std::move(held_), ec, 0);
        if (drain_)
            asio::post(get_executor(), [h = std::move(drain_), ec]() mutable { std::move(h)(ec); });
        return;
    }
    if (held_) {
        // The write was held because the filling buffer was full. start_send sends that buffer and
        // switches filling to the buffer just cleared, which takes the held bytes, possibly only
        // some of them.
        start_send();  // the filling buffer is full: send it, then take the held bytes
        const std::size_t n = append(held_buffers_);
        complete_later(std::move(held_), error_code{}, n);
        return;
    }
    if (!out_[fill_].empty()) {
        if (drain_ || room() == 0)
            start_send();
        else
            group_->mark_dirty(*this);
        return;
    }
    if (drain_)
        asio::post(get_executor(), [h = std::move(drain_)]() mutable { std::move(h)(error_code{}); });
}

void teardown(boost::beast::role_type role, BufferedSocket& socket, error_code& ec)
{
    boost::beast::websocket::teardown(role, socket.socket(), ec);
}

void beast_close_socket(BufferedSocket& socket) { socket.close(); }

}  // namespace tunvex::relay
