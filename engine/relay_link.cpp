#include "engine/relay_link.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

RelayLink::RelayLink(asio::io_context& ctx, RelayLinkHandler& handler)
    : role_(LinkRole::connecting),
      handler_(handler),
      ws_(std::make_unique<Stream>(ctx.get_executor())),
      resolver_(std::make_unique<tcp::resolver>(ctx)),
      timer_(ctx)
{
    configure_stream();
}

RelayLink::RelayLink(TcpSocket socket, RelayLinkHandler& handler)
    : role_(LinkRole::listening),
      handler_(handler),
      timer_(socket.get_executor())
{
    ws_ = std::make_unique<Stream>(std::move(socket));
    configure_stream();
}

RelayLink::~RelayLink() = default;

void RelayLink::configure_stream()
{
    ws_->read_message_max(max_message);
    ws_->auto_fragment(false);
    // The peers' own pings are answered by the WebSocket layer and otherwise
    // have no effect; keep-alives are ours to send on the run timer.
    websocket::stream_base::timeout opt{};
    opt.handshake_timeout = websocket::stream_base::none();
    opt.idle_timeout = websocket::stream_base::none();
    opt.keep_alive_pings = false;
    ws_->set_option(opt);
}

void RelayLink::connect(std::string host, std::string port, std::chrono::milliseconds timeout)
{
    host_header_ = host + ":" + port;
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
    beast::get_lowest_layer(*ws_).set_option(tcp::no_delay(true), ignored);
    ws_->async_handshake(host_header_, "/", beast::bind_front_handler(&RelayLink::on_handshake, shared_from_this()));
}

void RelayLink::accept(std::chrono::milliseconds timeout)
{
    error_code ignored;
    beast::get_lowest_layer(*ws_).set_option(tcp::no_delay(true), ignored);
    timer_.expires_after(timeout);
    timer_.async_wait(beast::bind_front_handler(&RelayLink::on_timeout, shared_from_this()));
    ws_->async_accept(beast::bind_front_handler(&RelayLink::on_handshake, shared_from_this()));
}

void RelayLink::on_handshake(const error_code& ec)
{
    if (finished_)
        return;
    if (ec)
        return failed(ec.message());
    opened();
}

void RelayLink::on_timeout(const error_code& ec)
{
    if (ec || open_ || finished_)
        return;
    failed("connection timed out");
}

void RelayLink::opened()
{
    timer_.cancel();
    open_ = true;
    auto self = shared_from_this();
    handler_.on_link_open(self);
    do_read();
}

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
    queue_.clear();
    queued_bytes_ = 0;
    error_code ignored;
    beast::get_lowest_layer(*ws_).close(ignored);
    handler_.on_link_close(shared_from_this(), reason);
}

void RelayLink::abort()
{
    finished_ = true;
    open_ = false;
    timer_.cancel();
    if (resolver_)
        resolver_->cancel();
    queue_.clear();
    queued_bytes_ = 0;
    error_code ignored;
    beast::get_lowest_layer(*ws_).close(ignored);
}

void RelayLink::hold_reading(unsigned reason) { holds_ |= reason; }

void RelayLink::release_reading(unsigned reason)
{
    holds_ &= ~reason;
    if (holds_ == 0 && !reading_ && open_ && !finished_)
        do_read();
}

void RelayLink::do_read()
{
    if (reading_ || holds_ != 0 || finished_)
        return;
    reading_ = true;
    ws_->async_read(read_buffer_, beast::bind_front_handler(&RelayLink::on_read, shared_from_this()));
}

void RelayLink::on_read(const error_code& ec, std::size_t)
{
    reading_ = false;
    if (finished_)
        return;
    if (ec)
        return ended(ec == websocket::error::closed ? std::string("closed") : ec.message());
    auto data = read_buffer_.cdata();
    handler_.on_link_message(*this, {static_cast<const std::uint8_t*>(data.data()), data.size()}, ws_->got_text());
    read_buffer_.consume(read_buffer_.size());
    do_read();
}

bool RelayLink::send_text(std::string text)
{
    const std::size_t n = text.size();
    return enqueue(Outgoing{Kind::text, std::move(text), {}}, n);
}

bool RelayLink::send_frame(FramePtr frame)
{
    const std::size_t n = frame->size;
    return enqueue(Outgoing{Kind::frame, {}, std::move(frame)}, n);
}

bool RelayLink::send_keepalive() { return enqueue(Outgoing{Kind::keepalive, {}, {}}, 0); }

bool RelayLink::close()
{
    if (!enqueue(Outgoing{Kind::close, {}, {}}, 0))
        return false;
    closing_ = true;
    return true;
}

bool RelayLink::enqueue(Outgoing item, std::size_t bytes)
{
    if (!is_open() || finished_)
        return false;
    queue_.push_back(std::move(item));
    queued_bytes_ += bytes;
    if (queued_bytes_ >= queue_high)
        above_high_ = true;
    if (!writing_)
        do_write();
    return true;
}

void RelayLink::do_write()
{
    if (queue_.empty() || finished_)
        return;
    writing_ = true;
    auto& item = queue_.front();
    auto done = [self = shared_from_this()](const error_code& ec, std::size_t = 0) { self->on_write(ec); };
    switch (item.kind) {
    case Kind::text:
        ws_->text(true);
        ws_->async_write(asio::buffer(item.text), std::move(done));
        break;
    case Kind::frame:
        ws_->binary(true);
        ws_->async_write(asio::buffer(item.frame->bytes.data(), item.frame->size), std::move(done));
        break;
    case Kind::keepalive:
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

void RelayLink::on_write(const error_code& ec)
{
    writing_ = false;
    if (finished_)
        return;
    auto& item = queue_.front();
    queued_bytes_ -= item.kind == Kind::text ? item.text.size() : item.kind == Kind::frame ? item.frame->size : 0;
    const bool was_close = item.kind == Kind::close;
    queue_.pop_front();
    if (ec)
        return ended(ec.message());
    if (was_close) {
        // The close handshake is complete: the read side reports the end.
        queue_.clear();
        queued_bytes_ = 0;
        if (!reading_)
            ended("closed");
        return;
    }
    if (above_high_ && queued_bytes_ < queue_low) {
        above_high_ = false;
        handler_.on_link_drained();
    }
    do_write();
}

}  // namespace tunvex
