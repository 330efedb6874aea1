// Small request/response round trips over one TCP connection: sends N messages
// of SIZE bytes, waits for each echo, prints p50 and p99 in microseconds.
// Usage: tunvex_bench_latency PORT [N=10000] [SIZE=64]
#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: tunvex_bench_latency PORT [N] [SIZE]\n";
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10000;
    const std::size_t size = argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 64;

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));

    std::vector<char> out(size), in(size);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(rounds));
    // A few rounds first so the path is warm (sessions set up, buffers sized).
    for (int i = -100; i < rounds; ++i) {
        std::fill(out.begin(), out.end(), static_cast<char>('a' + (i + 100) % 26));
        auto start = std::chrono::steady_clock::now();
        asio::write(socket, asio::buffer(out));
        asio::read(socket, asio::buffer(in));
        auto end = std::chrono::steady_clock::now();
        if (in != out) {
            std::cerr << "latency: echo mismatch in round " << i << "\n";
            return 1;
        }
        if (i >= 0)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
    std::cout << "p50_us " << at(0.50) << " p99_us " << at(0.99) << std::endl;
}
