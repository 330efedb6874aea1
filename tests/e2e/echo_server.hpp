// A TCP echo service on 127.0.0.1 with its own thread: every byte a client
// sends comes back to it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <thread>

namespace tunvex::test {

class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    unsigned short port() const { return port_; }
    int connections() const { return connections_; }

private:
    void accept();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace tunvex::test
