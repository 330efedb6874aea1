/*
 * Runs an io_context on one thread. The accept chain re-arms itself after each connection, counts
 * it and hands the socket to a self-owning session. The session reads up to 16 KiB, writes those
 * bytes back and only then reads again. Pending handlers hold the session's shared_ptr, which
 * keeps it alive; the destructor stops the loop and joins the thread.
 */
#include "echo_server.hpp"

#include <boost/asio/write.hpp>

#include <array>
#include <memory>

namespace tunvex::test {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct EchoSession : std::enable_shared_from_this<EchoSession> {
    explicit EchoSession(tcp::socket s) : socket(std::move(s)) {}

    void read()
    {
        socket.async_read_some(asio::buffer(data), [self = shared_from_this()](boost::system::error_code ec,
                                                                              std::size_t n) {
            if (ec) {
                boost::system::error_code ignored;
                // On any read error, including EOF, only the sending side is shut, so the client
                // gets EOF after every echoed byte.
                self->socket.shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            asio::async_write(self->socket, asio::buffer(self->data, n),
                              [self](boost::system::error_code write_ec, std::size_t) {
                                  if (!write_ec)
                                      self->read();
                              });
        });
    }

    tcp::socket socket;
    std::array<char, 16384> data;
};

}  // namespace

// Port 0 takes a free port, which is read back before the loop thread starts.
EchoServer::EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
{
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

EchoServer::~EchoServer()
{
    io_.stop();
    thread_.join();
}

void EchoServer::accept()
{
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        // An error ends the accept chain for good, since accept() is not called again.
        if (ec)
            return;
        ++connections_;
        std::make_shared<EchoSession>(std::move(socket))->read();
        accept();
    });
}

}  // namespace tunvex::test
