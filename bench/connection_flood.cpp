// Opens COUNT concurrent connections to an echo service, sends BYTES of a
// per-connection pattern on each, checks every byte that comes back, and
// keeps all connections open until every one is verified (then HOLD seconds
// more, so that memory can be read while they are open).
// Usage: tunvex_bench_flood PORT [COUNT=1000] [BYTES=4096] [HOLD=0]
// Prints "verified N of COUNT" and exits 0 only when all were verified.
#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

struct Probe : std::enable_shared_from_this<Probe> {
    Probe(asio::io_context& io, int index, std::size_t bytes) : socket(io), out(bytes), in(bytes)
    {
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<char>((index * 31 + static_cast<int>(i)) & 0xff);
    }

    void start(const tcp::endpoint& target, int& verified, int& failed)
    {
        socket.async_connect(target, [self = shared_from_this(), &verified, &failed](auto ec) {
            if (ec) {
                ++failed;
                return;
            }
            asio::async_write(self->socket, asio::buffer(self->out), [self](auto, std::size_t) {});
            asio::async_read(self->socket, asio::buffer(self->in), [self, &verified, &failed](auto ec2, std::size_t) {
                if (!ec2 && self->in == self->out)
                    ++verified;
                else
                    ++failed;
            });
        });
    }

    tcp::socket socket;
    std::vector<char> out, in;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tunvex_bench_flood PORT [COUNT] [BYTES] [HOLD]\n";
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::size_t bytes = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 4096;
    const int hold = argc > 4 ? std::atoi(argv[4]) : 0;

    asio::io_context io;
    tcp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    std::vector<std::shared_ptr<Probe>> probes;
    int verified = 0, failed = 0;
    for (int i = 0; i < count; ++i) {
        probes.push_back(std::make_shared<Probe>(io, i, bytes));
        probes.back()->start(target, verified, failed);
    }
    // Bounded: give up after 60 seconds whatever happens.
    asio::steady_timer limit(io, std::chrono::seconds(60));
    limit.async_wait([&](auto) { io.stop(); });
    auto start = std::chrono::steady_clock::now();
    while (verified + failed < count && !io.stopped())
        io.run_one();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "verified " << verified << " of " << count << " in " << seconds << " s" << std::endl;
    if (hold > 0) {
        std::cout << "holding" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(hold));
    }
    return verified == count ? 0 : 1;
}
