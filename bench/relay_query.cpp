// Sends one management message to a relay on this machine and prints the
// first text reply. Usage: tunvex_bench_query PORT "qry:status"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tunvex_bench_query PORT MESSAGE\n";
        return 2;
    }
    // Any failure to connect, hand-shake, write or read throws and ends with exit code 1.
    try {
        asio::io_context io;
        websocket::stream<beast::tcp_stream> ws(io);
        beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))));
        ws.handshake("127.0.0.1", "/");
        ws.text(true);
        ws.write(asio::buffer(std::string(argv[2])));
        beast::flat_buffer buffer;
        // Binary frames are skipped; clearing the buffer each time leaves only the first text
        // message in it.
        do {
            buffer.clear();
            ws.read(buffer);
        } while (!ws.got_text());
        std::cout << beast::buffers_to_string(buffer.data()) << std::endl;
        // On success main falls off its end, which returns 0.
        ws.close(websocket::close_code::normal);
    } catch (const std::exception& e) {
        std::cerr << "tunvex_bench_query: " << e.what() << "\n";
        return 1;
    }
}
