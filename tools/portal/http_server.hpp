// A small HTTP/1.1 server on one thread: each connection reads a request
// (bounded in size and time), asks the routes for the answer and writes it.
#pragma once

#include "tools/portal/portal_routes.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tunvex::portal_service {

class http_server {
public:
    // Listens on address:port (port 0: any free port).
    http_server(boost::asio::io_context& io, const boost::asio::ip::address& address, unsigned short port,
                portal_routes& routes);

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    void do_accept();

    boost::asio::ip::tcp::acceptor acceptor_;
    portal_routes& routes_;
};

}  // namespace tunvex::portal_service
