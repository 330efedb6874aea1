/*
 * Starts the update services the tests connect to and learns the port each one listens on.
 * reported_port waits until a child process has printed a marker and reads the number right after
 * it. responder_process uses it to find the update port of a server started with port 0 inside its
 * own temporary folder. silent_listener and scripted_update_service each run an io_context on one
 * background thread. There, an accept coroutine spawns one coroutine per socket, which either
 * reads until the peer goes away or answers one WebSocket message and closes. Their counters are
 * atomics because the test thread reads them while the io thread writes them.
 */
#include "tests/updates/update_services.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <stdexcept>

#include <stdlib.h>

namespace tunvex::test {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::optional<unsigned short> reported_port(const ChildProcess& process, const std::string& marker,
                                            std::chrono::milliseconds timeout)
{
    // Gives no port when the marker has not appeared in time, so the caller decides how to fail.
    if (!process.wait_for_output(marker, timeout))
        return std::nullopt;
    const std::string text = process.output();
    // Parses the digits right after the first occurrence of the marker, and std::stoi stops at the
    // first non-digit. With output "answering update checks on port 41523\n..." the result is
    // 41523.
    return static_cast<unsigned short>(std::stoi(text.substr(text.find(marker) + marker.size())));
}

responder_process::responder_process(const std::string& latest, std::vector<std::string> more)
{
    // Port 0 for both listeners lets the system pick free ports, and the database file sits in
    // this instance's own temporary folder.
    std::vector<std::string> args{"--db", (folder_.path() / "relay.db").string(), "--port", "0", "--update-port", "0",
                                  "--latest", latest};
    args.insert(args.end(), more.begin(), more.end());
    process_ = std::make_unique<ChildProcess>(fs::path(TUNVEX_BIN_DIR) / "tunvexserver", args, folder_.path(),
                                              folder_.path() / "output.txt");
    // Only the update port is read back from the output.
    const auto port = reported_port(*process_, "answering update checks on port ", std::chrono::seconds(60));
    if (!port)
        throw std::runtime_error("tunvexserver did not report its update port:\n" + process_->output());
    update_port_ = *port;
}

namespace {

// Reads and ignores whatever the client sends; notes its end.
asio::awaitable<void> hold(tcp::socket socket, std::atomic<int>& closed)
{
    std::array<char, 4096> buffer;
    try {
        for (;;)
            co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        // Any read error, including end of file when the peer closes, ends the loop and counts as
        // one close.
        ++closed;
    }
}

asio::awaitable<void> hold_all(tcp::acceptor& acceptor, std::atomic<int>& accepted, std::atomic<int>& closed)
{
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        ++accepted;
        // Each accepted socket is moved into its own coroutine, so the loop goes back to accepting
        // at once.
        asio::co_spawn(acceptor.get_executor(), hold(std::move(socket), closed), asio::detached);
    }
}

}  // namespace

silent_listener::silent_listener() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
{
    // The port is read after binding to port 0, so it is the one the system chose.
    port_ = acceptor_.local_endpoint().port();
    // The accept coroutine is queued before the thread starts, so run() has work and does not
    // return at once.
    asio::co_spawn(io_, hold_all(acceptor_, accepted_, closed_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

silent_listener::~silent_listener()
{
    // stop() makes run() return even though the accept loop is still waiting, so join() can
    // finish.
    io_.stop();
    thread_.join();
}

namespace {

asio::awaitable<void> serve_one(tcp::socket socket, std::string answer, std::atomic<int>& closes_answered)
{
    websocket::stream<tcp::socket> ws(std::move(socket));
    // Accepts incoming messages of up to 1 MiB (1 << 20 bytes).
    ws.read_message_max(1 << 20);
    co_await ws.async_accept(asio::use_awaitable);
    beast::flat_buffer question;
    // Exactly one message is read, and its content is never looked at.
    co_await ws.async_read(question, asio::use_awaitable);
    ws.text(true);
    co_await ws.async_write(asio::buffer(answer), asio::use_awaitable);
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
    // Counted only once async_close completes, which needs the client's reply to the close frame.
    ++closes_answered;
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, const std::string& answer, std::atomic<int>& closes_answered)
{
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        asio::co_spawn(acceptor.get_executor(), serve_one(std::move(socket), answer, closes_answered), asio::detached);
    }
}

}  // namespace

scripted_update_service::scripted_update_service(std::string answer)
    : answer_(std::move(answer)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0))
{
    port_ = acceptor_.local_endpoint().port();
    // answer_ is passed by reference; it is a member, so it outlives the context that runs the
    // coroutine.
    asio::co_spawn(io_, serve(acceptor_, answer_, closes_answered_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

scripted_update_service::~scripted_update_service()
{
    io_.stop();
    thread_.join();
}

}  // namespace tunvex::test
