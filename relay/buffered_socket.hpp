// A TCP socket under the WebSocket layer that batches the system calls: reads
// fill a 64 KiB buffer that serves many small frames, and writes are gathered
// into 64 KiB buffers (two, so one fills while the other is being sent) that
// the FlushGroup sends out.
#pragma once

#include "relay/flush_group.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>

#include <array>
#include <memory>
#include <vector>

namespace tunvex::relay {

namespace asio = boost::asio;
using boost::system::error_code;

class BufferedSocket {
public:
    using executor_type = asio::io_context::executor_type;
    using socket_type = asio::basic_stream_socket<asio::ip::tcp, executor_type>;

    static constexpr std::size_t read_chunk = 64 * 1024;
    static constexpr std::size_t write_chunk = 64 * 1024;

    BufferedSocket(socket_type socket, std::shared_ptr<FlushGroup> group);
    ~BufferedSocket();
    BufferedSocket(const BufferedSocket&) = delete;
    BufferedSocket& operator=(const BufferedSocket&) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& socket() { return socket_; }

    // The object that owns this socket; kept alive while a send is in flight.
    void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
    // Bytes accepted from the WebSocket layer and not yet handed to the system.
    std::size_t unsent() const { return out_[0].size() + out_[1].size(); }
    // Bytes received from the peer so far, control frames included.
    std::uint64_t received() const { return received_; }
    // Starts sending buffered output now.
    void flush();
    void close();

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler)
    {
        return asio::async_initiate<Handler, void(error_code, std::size_t)>(
            [this](auto h, const MutableBuffers& b) { start_read(std::move(h), b); }, handler, buffers);
    }

    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler)
    {
        return asio::async_initiate<Handler, void(error_code, std::size_t)>(
            [this](auto h, const ConstBuffers& b) { start_write_some(std::move(h), b); }, handler, buffers);
    }

    // Completes once every buffered byte has been sent (or sending failed).
    template <class Handler>
    void async_drain(Handler&& handler)
    {
        if (write_error_ || (!writing_ && out_[fill_].empty())) {
            asio::post(get_executor(), [h = std::forward<Handler>(handler), ec = write_error_]() mutable { h(ec); });
            return;
        }
        // Asio 1.26's move assignment re-wraps the handler; swap in a fresh one instead.
        asio::any_completion_handler<void(error_code)> drain(std::forward<Handler>(handler));
        drain_.swap(drain);
        start_send();
    }

private:
    template <class H>
    void complete_later(H&& h, error_code ec, std::size_t n)
    {
        asio::post(get_executor(), [h = std::forward<H>(h), ec, n]() mutable { std::move(h)(ec, n); });
    }

    template <class H, class MutableBuffers>
    void start_read(H&& h, const MutableBuffers& buffers)
    {
        FlushGroup* group = group_.get();
        if (in_begin_ != in_end_ || asio::buffer_size(buffers) == 0) {
            const std::size_t n = asio::buffer_copy(buffers, asio::buffer(in_.data() + in_begin_, in_end_ - in_begin_));
            in_begin_ += n;
            group->note_progress();
            complete_later(std::forward<H>(h), error_code{}, n);
            return;
        }
        // This read waits for the network: send what the frames so far produced.
        group->flush_all();
        socket_.async_read_some(asio::buffer(in_.data(), in_.size()),
                                [this, h = std::forward<H>(h), buffers, group](error_code ec, std::size_t got) mutable {
                                    in_begin_ = 0;
                                    in_end_ = got;
                                    received_ += got;
                                    std::size_t n = 0;
                                    if (got > 0) {
                                        n = asio::buffer_copy(buffers, asio::buffer(in_.data(), got));
                                        in_begin_ = n;
                                        ec = {};
                                    }
                                    group->note_progress();
                                    std::move(h)(ec, n);
                                });
    }

    template <class H, class ConstBuffers>
    void start_write_some(H&& h, const ConstBuffers& buffers)
    {
        if (write_error_ || asio::buffer_size(buffers) == 0) {
            complete_later(std::forward<H>(h), write_error_, 0);
            return;
        }
        if (room() == 0) {
            if (writing_) {
                asio::any_completion_handler<void(error_code, std::size_t)> held(std::forward<H>(h));
                held_.swap(held);
                held_buffers_.assign(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers));
                return;
            }
            start_send();
        }
        const std::size_t n = append(buffers);
        group_->note_progress();
        complete_later(std::forward<H>(h), error_code{}, n);
        after_append();
    }

    template <class ConstBuffers>
    std::size_t append(const ConstBuffers& buffers)
    {
        auto& out = out_[fill_];
        const std::size_t n = std::min(room(), asio::buffer_size(buffers));
        const std::size_t at = out.size();
        out.resize(at + n);
        asio::buffer_copy(asio::buffer(out.data() + at, n), buffers);
        return n;
    }

    std::size_t room() const { return write_chunk - out_[fill_].size(); }
    void after_append();
    void start_send();
    void on_sent(error_code ec, int which);

    socket_type socket_;
    std::shared_ptr<FlushGroup> group_;
    std::weak_ptr<void> owner_;
    std::vector<unsigned char> in_;
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    std::uint64_t received_ = 0;
    std::array<std::vector<unsigned char>, 2> out_;
    int fill_ = 0;
    bool writing_ = false;
    error_code write_error_;
    asio::any_completion_handler<void(error_code, std::size_t)> held_;
    std::vector<asio::const_buffer> held_buffers_;
    asio::any_completion_handler<void(error_code)> drain_;

    friend class FlushGroup;
    bool dirty_listed_ = false;
};

// Hooks the WebSocket layer looks up for its next layer.
void teardown(boost::beast::role_type role, BufferedSocket& socket, error_code& ec);
void beast_close_socket(BufferedSocket& socket);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, BufferedSocket& socket, TeardownHandler&& handler);

}  // namespace tunvex::relay

#include <boost/beast/websocket/teardown.hpp>

namespace tunvex::relay {

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, BufferedSocket& socket, TeardownHandler&& handler)
{
    // The close frame may still sit in the output buffer: send it first.
    socket.async_drain([role, &socket, h = std::forward<TeardownHandler>(handler)](error_code) mutable {
        boost::beast::websocket::async_teardown(role, socket.socket(), std::move(h));
    });
}

}  // namespace tunvex::relay
