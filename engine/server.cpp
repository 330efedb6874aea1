/*
 * Listens on one mapped local port and hands each admitted connection to the Forwarder as a
 * session. open builds the acceptor step by step and starts an accept loop in which every
 * completion either waits on the retry timer after an error or admits or closes the socket and
 * accepts again. stop marks the listener stopped and drops the acceptor and the timer, so handlers
 * still pending return without acting. Each pending handler holds a shared_ptr to the Server,
 * which keeps it alive until the handler runs.
 */
#include "engine/server.hpp"

#include "engine/forwarder.hpp"

#include <boost/beast/core/bind_handler.hpp>

#include <chrono>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {
// After an accept failure (for example out of descriptors), try again later
// instead of spinning.
constexpr std::chrono::milliseconds accept_retry{100};
}  // namespace

Server::Server(Forwarder& forwarder, int port, int map_index, std::shared_ptr<const AccessInfo> access)
    : forwarder_(forwarder), port_(port), map_index_(map_index), access_(std::move(access))
{
}

bool Server::open(asio::io_context& ctx, std::string& error)
{
    TcpAcceptor acceptor(ctx.get_executor());
    error_code ec;
    const tcp::endpoint endpoint(tcp::v4(), static_cast<unsigned short>(port_));
    acceptor.open(endpoint.protocol(), ec);
    // Connections this listener's port served may linger in TIME_WAIT after
    // a mapping ends; mapping the port again must not wait for them. Two
    // listeners on one port are still refused.
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The acceptor is kept only after every step has succeeded, so on failure listening() stays
    // false and stopped_ keeps its earlier value.
    acceptor_.emplace(std::move(acceptor));
    retry_.emplace(ctx);
    stopped_ = false;
    do_accept();
    return true;
}

void Server::stop()
{
    // Set before the cancel, so that an accept completing with operation_aborted stops at the
    // check in on_accept instead of accepting again.
    stopped_ = true;
    if (acceptor_) {
        error_code ignored;
        acceptor_->cancel(ignored);
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    retry_.reset();
}

void Server::do_accept()
{
    if (stopped_ || !acceptor_)
        return;
    acceptor_->async_accept(beast::bind_front_handler(&Server::on_accept, shared_from_this()));
}

void Server::on_accept(const error_code& ec, TcpSocket socket)
{
    if (stopped_ || !acceptor_)
        return;
    if (ec) {
        // retry_ exists here because open creates it together with the acceptor and stop drops
        // both, and the check above found the acceptor present.
        retry_->expires_after(accept_retry);
        retry_->async_wait([self = shared_from_this()](const error_code& e) {
            if (!e)
                self->do_accept();
        });
        return;
    }
    if (admitted(socket))
        forwarder_.start_session(*this, std::move(socket));
    else {
        error_code ignored;
        socket.close(ignored);
    }
    do_accept();
}

bool Server::admitted(const TcpSocket& socket) const
{
    if (access_->network_access)
        return true;
    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec)
        return false;
    const auto address = peer.address();
    if (address.is_v4())
        return address.to_v4().to_bytes()[0] == 127;
    return address.to_v6().is_loopback();
}

}  // namespace tunvex
