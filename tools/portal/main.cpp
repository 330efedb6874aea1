// tunvex_portal: a small portal service for trying and testing `tunvex runpm`.
// Usage: tunvex_portal [--port N] [--data FILE]   (defaults: 8101, ./portal.json)
#include "tools/portal/http_server.hpp"

#include <boost/asio/signal_set.hpp>

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    using namespace tunvex::portal_service;
    unsigned short port = 8101;
    std::string data = "portal.json";
    // Options may come in any order and a later one overrides an earlier one. An option given
    // without a value is a usage error.
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && has_value) {
            const std::string text = argv[++i];
            // from_chars into unsigned short rejects values over 65535. The end check rejects
            // trailing characters such as "80x". Port 0 is accepted and means any free port.
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc() || end != text.data() + text.size()) {
                std::cerr << "tunvex_portal: bad port " << text << std::endl;
                return 2;
            }
        } else if (std::strcmp(argv[i], "--data") == 0 && has_value) {
            data = argv[++i];
        } else {
            std::cerr << "usage: tunvex_portal [--port N] [--data FILE]" << std::endl;
            return 2;
        }
    }
    try {
        portal_store store(data);
        portal_routes routes(store);
        boost::asio::io_context io;
        // Listens on loopback only.
        http_server server(io, boost::asio::ip::make_address("127.0.0.1"), port, routes);
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        // SIGINT or SIGTERM stops the loop, so run() returns and main exits with 0.
        signals.async_wait([&](auto, int) { io.stop(); });
        // Prints the port actually bound, which differs from the one asked for when that was 0.
        std::cout << "listening on port " << server.port() << std::endl;
        io.run();
    } catch (const std::exception& e) {
        std::cerr << "tunvex_portal: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
