/*
 * Opens one listening TCP socket and runs an asynchronous accept loop on it: each accepted socket
 * goes to the callback given to start(), then the next accept is posted. Handlers keep the
 * listener alive through shared_from_this(), so it must already be owned by a shared_ptr (open()
 * makes one) before start(). After close(), late completions see closed_ and return.
 */
#include "relay/listener.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <chrono>

namespace tunvex::relay {

namespace asio = boost::asio;
namespace ip = asio::ip;
using boost::system::error_code;

namespace {
// After an accept failure (out of descriptors and the like), try again
// shortly instead of spinning.
constexpr std::chrono::milliseconds accept_retry{100};
}  // namespace

std::shared_ptr<Listener> Listener::open(asio::io_context& io, int port, error_code& ec)
{
    // Checked before the cast to unsigned short, which would otherwise wrap, e.g. 70000 into 4464.
    if (port < 0 || port > 65535) {
        ec = asio::error::invalid_argument;
        return nullptr;
    }
    TcpAcceptor acceptor(io.get_executor());
    ip::tcp::endpoint endpoint(ip::address_v6::any(), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol(), ec);
    // Opening an IPv6 socket fails where IPv6 is unavailable; the IPv4 wildcard on the same port
    // is tried instead.
    if (ec) {
        endpoint = ip::tcp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port));
        ec = {};
        acceptor.open(endpoint.protocol(), ec);
    } else {
        // Clearing v6_only lets the one socket also take IPv4 clients, as mapped addresses.
        acceptor.set_option(ip::v6_only(false), ec);
    }
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return nullptr;
    return std::make_shared<Listener>(std::move(acceptor));
}

Listener::Listener(TcpAcceptor acceptor) : acceptor_(std::move(acceptor)), retry_(acceptor_.get_executor()) {}

void Listener::start(on_socket_type on_socket)
{
    on_socket_ = std::move(on_socket);
    do_accept();
}

void Listener::close()
{
    closed_ = true;
    on_socket_ = nullptr;
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
}

unsigned short Listener::port() const
{
    error_code ec;
    const auto endpoint = acceptor_.local_endpoint(ec);
    // 0 when the socket is closed or has no local endpoint.
    return ec ? 0 : endpoint.port();
}

void Listener::do_accept()
{
    if (closed_)
        return;
    acceptor_.async_accept(boost::beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(const error_code& ec, TcpSocket socket)
{
    if (closed_)
        return;
    if (ec) {
        // A failed accept waits 100 ms on the timer; close() cancels that wait, and a cancelled
        // wait posts no new accept.
        retry_.expires_after(accept_retry);
        retry_.async_wait([self = shared_from_this()](const error_code& wait_ec) {
            if (!wait_ec)
                self->do_accept();
        });
        return;
    }
    // A copy: the callback may close this listener, which drops its own.
    const auto on_socket = on_socket_;
    on_socket(std::move(socket));
    do_accept();
}

}  // namespace tunvex::relay
