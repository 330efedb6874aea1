// A TCP echo server for the benchmarks: every byte read is written back.
// Usage: tunvex_bench_echo PORT   (prints "listening PORT" once ready; PORT 0 picks one)
#include <boost/asio.hpp>

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Each connection is kept alive only by the shared_ptr captured in its pending handler; once a
// read or write fails, nothing re-arms and the object is freed.
class EchoConnection : public std::enable_shared_from_this<EchoConnection> {
public:
    explicit EchoConnection(tcp::socket socket) : socket_(std::move(socket)) {}

    void start()
    {
        // Disabling Nagle sends small echoes back at once instead of holding them to combine.
        socket_.set_option(tcp::no_delay(true));
        do_read();
    }

private:
    void do_read()
    {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](auto ec, std::size_t n) {
            if (ec)
                return;
            // The next read starts only after this write completes, so the single buffer is never
            // overwritten while being sent.
            asio::async_write(self->socket_, asio::buffer(self->buffer_, n), [self](auto ec2, std::size_t) {
                if (!ec2)
                    self->do_read();
            });
        });
    }

    tcp::socket socket_;
    std::array<char, 65536> buffer_;
};

void do_accept(tcp::acceptor& acceptor)
{
    acceptor.async_accept([&acceptor](auto ec, tcp::socket socket) {
        if (!ec)
            std::make_shared<EchoConnection>(std::move(socket))->start();
        // Accepting is re-armed even after an error, so one failed accept does not stop the
        // server.
        do_accept(acceptor);
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tunvex_bench_echo PORT\n";
        return 2;
    }
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))));
    // The large backlog lets a burst of connections queue rather than be refused.
    acceptor.listen(4096);
    std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;
    do_accept(acceptor);
    io.run();
}
