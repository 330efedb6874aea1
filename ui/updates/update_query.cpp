/*
 * Runs one update request on the query's own io_context: after the start delay it resolves,
 * connects, does the WebSocket handshake, sends the request, reads one text reply and closes. A
 * deadline timer bounds the exchange and finish stops the loop on any outcome, so run returns with
 * the first result recorded. The handlers capture run's locals by reference, which holds because
 * io_.run() returns before they go out of scope. cancel stops the loop; run then reports
 * "cancelled" unless a reply had arrived.
 */
#include "ui/updates/update_query.hpp"

#include "protocol/update_reply.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {
// How long the close handshake may take once a reply is in hand.
constexpr auto close_wait = std::chrono::seconds(1);
}

update_query::update_query(UpdateServer server, update_timings timings)
    : server_(std::move(server)), timings_(timings)
{
}

void update_query::cancel()
{
    cancelled_ = true;
    io_.stop();
}

UpdateOutcome update_query::run()
{
    UpdateOutcome outcome;
    // Without a host no connection is tried.
    if (server_.host.empty()) {
        outcome.failure = "no update server address";
        return outcome;
    }
    tcp::resolver resolver(io_);
    websocket::stream<tcp::socket> ws(io_);
    beast::flat_buffer reply;
    asio::steady_timer delay(io_);
    asio::steady_timer deadline(io_);
    // An IPv6 literal gets brackets: host "::1", port 8080 gives "[::1]:8080".
    const std::string host_field =
        (server_.host.find(':') != std::string::npos ? "[" + server_.host + "]" : server_.host) + ":" +
        std::to_string(server_.port);

    // Everything ends here: the deadline, a failure, or the close after the reply.
    const auto finish = [&](std::string failure) {
        // The first result wins: after a reply, or after an earlier failure, later calls only stop
        // the loop.
        if (!outcome.answered && outcome.failure.empty())
            outcome.failure = std::move(failure);
        io_.stop();
    };
    const auto failed = [&](const char* step, const error_code& ec) { finish(std::string(step) + ": " + ec.message()); };

    delay.expires_after(timings_.start_delay);
    delay.async_wait([&](error_code ec) {
        if (ec)
            return;
        // The deadline starts after the start delay, so the delay is not counted against it.
        deadline.expires_after(timings_.deadline);
        deadline.async_wait([&](error_code ec) {
            if (!ec)
                finish("no answer within " + std::to_string(timings_.deadline.count()) + " ms");
        });
        resolver.async_resolve(server_.host, std::to_string(server_.port), [&](error_code ec, tcp::resolver::results_type results) {
            if (ec)
                return failed("resolve", ec);
            asio::async_connect(ws.next_layer(), results, [&](error_code ec, const tcp::endpoint&) {
                if (ec)
                    return failed("connect", ec);
                // Replies longer than the protocol's limit fail the read.
                ws.read_message_max(protocol::max_update_reply);
                ws.async_handshake(host_field, "/", [&](error_code ec) {
                    if (ec)
                        return failed("handshake", ec);
                    ws.text(true);
                    ws.async_write(asio::buffer(protocol::update_request), [&](error_code ec, std::size_t) {
                        if (ec)
                            return failed("send", ec);
                        ws.async_read(reply, [&](error_code ec, std::size_t) {
                            if (ec)
                                return failed("read", ec);
                            // A binary reply is a failure even when it arrives in time.
                            if (!ws.got_text())
                                return finish("the reply is not text");
                            outcome.answered = true;
                            outcome.reply = beast::buffers_to_string(reply.data());
                            // The service closes after its reply: answer its close, but
                            // never keep the reply waiting for a service that does not.
                            deadline.expires_after(close_wait);
                            deadline.async_wait([&](error_code ec) {
                                if (!ec)
                                    finish({});
                            });
                            // Any close result, error or not, ends the exchange with the reply
                            // kept.
                            ws.async_close(websocket::close_code::normal, [&](error_code) { finish({}); });
                        });
                    });
                });
            });
        });
    });
    io_.run();
    // A cancel after the reply keeps the answer.
    if (cancelled_ && !outcome.answered)
        outcome.failure = "cancelled";
    return outcome;
}

}  // namespace tunvex
