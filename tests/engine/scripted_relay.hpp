// A small WebSocket relay for the engine tests: it accepts connections on a
// loopback port (or connects out, to play the peer of the listening role),
// records everything it receives, and sends what a test tells it to.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::test {

using namespace std::chrono_literals;

struct Received {
    enum class Kind { text, binary, ping, pong, close, opened };
    Kind kind = Kind::text;
    std::string data;  // message bytes; for close the close code in decimal
    int connection = 0;
    std::chrono::steady_clock::time_point at;
};

// A binary frame: tag, session id little-endian, data.
std::string make_frame(std::uint8_t tag, std::uint64_t id, std::string_view data);
// Bytes of the data frames with this tag and id among `all`, concatenated
// in arrival order.
std::string frame_data(const std::vector<Received>& all, std::uint8_t tag, std::uint64_t id);
// The session id of a "prc:" message.
std::uint64_t session_id_of(const std::string& prc);

class ScriptedRelay {
public:
    // Listens on 127.0.0.1 at `port` (0: any free port).
    explicit ScriptedRelay(unsigned short port = 0);
    // No listening socket: only connect_to().
    struct NoListen {};
    explicit ScriptedRelay(NoListen);
    ~ScriptedRelay();

    unsigned short port() const { return port_; }

    // Connects to a WebSocket server at 127.0.0.1:port (the engine listening);
    // false when the connection was refused.
    bool connect_to(unsigned short port);

    // To the most recent connection.
    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    void close(std::uint16_t code = 1000);
    // Drops the TCP connection without a close handshake.
    void drop();

    // Called on the relay's thread for each text message, before recording.
    void on_text(std::function<void(ScriptedRelay&, const std::string&)> handler);

    std::vector<Received> received() const;
    std::vector<std::string> texts() const;
    int connections() const;

    // Waits until pred(received) holds.
    bool wait(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::milliseconds timeout = 5s);
    // Waits for a text message with this prefix after `from` earlier
    // entries; returns it, or an empty string.
    std::string wait_text(const std::string& prefix, std::chrono::milliseconds timeout = 5s, std::size_t from = 0);
    std::size_t count() const;

private:
    class Connection;
    friend class Connection;

    void do_accept();
    void record(Received r);
    std::shared_ptr<Connection> latest() const;

    boost::asio::io_context ctx_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    unsigned short port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::function<void(ScriptedRelay&, const std::string&)> on_text_;
    std::thread thread_;
};

}  // namespace tunvex::test
