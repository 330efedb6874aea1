// One listening socket of the relay and its accept loop. Its completion
// handlers hold the listener, never the server: the server closes its
// listeners when it stops or goes, which also drops the callback that
// reaches it, so a completion that comes later finds a closed listener and
// touches nothing else.
#pragma once

#include "net/asio_types.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace tunvex::relay {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using on_socket_type = std::function<void(TcpSocket)>;

    // Listens on `port` of every address (one dual-stack socket, or IPv4
    // alone where IPv6 is off); null with `ec` set when it cannot.
    static std::shared_ptr<Listener> open(boost::asio::io_context& io, int port, boost::system::error_code& ec);

    explicit Listener(TcpAcceptor acceptor);

    // Accepts until closed, handing each connection to `on_socket`.
    void start(on_socket_type on_socket);
    // Stops accepting and lets go of the socket and the callback.
    void close();
    unsigned short port() const;

private:
    void do_accept();
    void on_accept(const boost::system::error_code& ec, TcpSocket socket);

    TcpAcceptor acceptor_;
    boost::asio::steady_timer retry_;
    on_socket_type on_socket_;
    bool closed_ = false;
};

}  // namespace tunvex::relay
