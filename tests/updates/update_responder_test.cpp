// The update service in tunvexserver: in process with short limits, and as
// the real executable beside its relay.
#include "relay/update_responder.hpp"
#include "tests/updates/update_services.hpp"
#include "ui/updates/update_query.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <thread>

namespace tunvex {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The responder on its own io_context thread.
class running_responder {
public:
    // Members are built in declaration order: io_ and the log come before responder_, which takes
    // both. start(0) asks the system for any free port, which port() reads back.
    running_responder(std::string latest, relay::UpdateResponderLimits limits)
        : log_(log_text_), responder_(io_, log_, std::move(latest), limits)
    {
        responder_.start(0);
        // The io_context runs on its own thread so that the test's blocking client calls can
        // proceed meanwhile.
        thread_ = std::thread([this] { io_.run(); });
    }
    ~running_responder()
    {
        // Stopping the io_context ends run(). The thread is joined before the members are
        // destroyed, so responder_ outlives the thread that uses it.
        io_.stop();
        thread_.join();
    }
    unsigned short port() const { return responder_.port(); }

private:
    asio::io_context io_;
    std::ostringstream log_text_;
    relay::RelayLog log_;
    relay::UpdateResponder responder_;
    std::thread thread_;
};

// Runs `io` until `done` or the limit; the test never hangs on a peer
// that does not do what it should (Asio's blocking reads would).
bool run_until(asio::io_context& io, const bool& done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // restart() clears the stopped state left by an earlier run; without it, run_for would return
    // at once.
    io.restart();
    // Runs in 50 ms slices so the deadline and done, which a handler sets through the reference,
    // are checked between them.
    while (!done && std::chrono::steady_clock::now() < end)
        io.run_for(50ms);
    return done;
}

// The error that ends the next read from the socket, if the peer ends the
// connection within the limit.
std::optional<boost::system::error_code> end_of(tcp::socket& socket, asio::io_context& io, std::chrono::seconds limit)
{
    char byte;
    bool done = false;
    boost::system::error_code result;
    // One byte is asked for; only the error code that ends the read matters.
    socket.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    if (!run_until(io, done, limit)) {
        // On timeout, the read is cancelled and the loop run again, so the handler, which refers
        // to these locals, finishes before they go out of scope.
        socket.cancel();
        run_until(io, done, 30s);
        return std::nullopt;
    }
    return result;
}

bool ends_within(tcp::socket& socket, asio::io_context& io, std::chrono::seconds limit)
{
    const auto ec = end_of(socket, io, limit);
    // Only eof or connection_reset count as the peer ending the connection; a timeout or a
    // received byte does not.
    return ec && (*ec == asio::error::eof || *ec == asio::error::connection_reset);
}

tcp::socket connect_to(asio::io_context& io, unsigned short port)
{
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), port});
    return socket;
}

TEST(UpdateResponder, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    // With the limits {120s, 2}, the first two connections stay open and the third is closed right
    // away.
    running_responder responder("1.0.2,https://d.example/", {120s, 2});
    asio::io_context io;
    auto first = connect_to(io, responder.port());
    auto second = connect_to(io, responder.port());
    auto third = connect_to(io, responder.port());
    EXPECT_TRUE(ends_within(third, io, 30s));
    // The two within the limit are still served.
    first.non_blocking(true);
    char byte;
    boost::system::error_code ec;
    // In non-blocking mode, would_block shows that the connection is still open and nothing has
    // been sent or closed on it.
    first.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::would_block);
}

TEST(UpdateResponder, AConnectionThatDoesNotAskIsClosedAtTheDeadline)
{
    // With a 300 ms deadline, a connection that never upgrades is closed well within the 30 s
    // wait.
    running_responder responder("1.0.2,https://d.example/", {300ms, 256});
    asio::io_context io;
    auto idle = connect_to(io, responder.port());
    EXPECT_TRUE(ends_within(idle, io, 30s));

    // Upgraded, but never asking (a deadline that leaves time for the handshake).
    running_responder patient("1.0.2,https://d.example/", {5s, 256});
    websocket::stream<tcp::socket> ws(connect_to(io, patient.port()));
    // The handshake completes and then nothing is sent; the connection must still end at the 5 s
    // deadline.
    ws.handshake("127.0.0.1", "/");
    EXPECT_TRUE(ends_within(ws.next_layer(), io, 30s));
}

TEST(UpdateResponder, OnlyShvOnTheRootPathIsAnswered)
{
    running_responder responder("1.0.2,https://d.example/", {30s, 256});
    asio::io_context io;

    websocket::stream<tcp::socket> elsewhere(connect_to(io, responder.port()));
    boost::system::error_code ec;
    // A handshake on any path other than the root must fail.
    elsewhere.handshake("127.0.0.1", "/update", ec);
    EXPECT_TRUE(ec) << "a handshake on another path was accepted";

    websocket::stream<tcp::socket> ws(connect_to(io, responder.port()));
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
    // A text message other than shv on the root path is refused: the server closes with
    // policy_error and sends no data.
    ws.write(asio::buffer(std::string("hello")));
    beast::flat_buffer buffer;
    ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(ws.reason().code, websocket::close_code::policy_error);
    EXPECT_EQ(buffer.size(), 0u);
}

TEST(UpdateResponderProcess, AnswersBesideItsRelayAndWarnsOfWhatClientsWillNotOffer)
{
    // "1.0.1" has no comma, yet the server starts, prints a warning and serves the text unchanged
    // after the shv: prefix.
    test::responder_process responder("1.0.1");
    const auto relay_port = test::relay_port(responder.process(), 30s);
    ASSERT_TRUE(relay_port);
    // The update service listens on its own port, apart from the relay's.
    EXPECT_NE(*relay_port, responder.update_port());
    EXPECT_NE(responder.process().output().find(
                  "warning: clients will not offer --latest \"1.0.1\": it has no comma between the version and the link"),
              std::string::npos)
        << responder.process().output();
    update_query query({"127.0.0.1", responder.update_port()}, {0ms, 30s});
    const UpdateOutcome outcome = query.run();
    EXPECT_TRUE(outcome.answered) << outcome.failure;
    EXPECT_EQ(outcome.reply, "shv:1.0.1");

    // It stops with the relay.
    responder.process().signal(SIGTERM);
    // SIGTERM must end the process with exit status 0.
    EXPECT_EQ(responder.process().wait(30s), 0);
}

TEST(UpdateResponderProcess, RefusesOptionsNoClientCouldRead)
{
    test::temp_folder folder;
    test::ChildProcess refused(std::filesystem::path(TUNVEX_BIN_DIR) / "tunvexserver",
                               {"--db", (folder.path() / "relay.db").string(), "--port", "0", "--update-port", "0",
                                "--latest", "1.0.2,https://d.example/\nshv:9"},
                               folder.path(), folder.path() / "output.txt");
    // A line break in --latest makes the executable exit with status 2 and print the one-line
    // rule.
    EXPECT_EQ(refused.wait(30s), 2);
    EXPECT_NE(refused.output().find("--latest needs VERSION,URL on one line"), std::string::npos) << refused.output();
}

}  // namespace
}  // namespace tunvex
