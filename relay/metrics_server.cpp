/*
 * Serves the metrics endpoint. An acceptor on the server's own io_context hands each accepted
 * socket to a MetricsSession. The session stays alive only through the shared_ptr held by its
 * pending read or write. It parses one request, answers it from the scrape callback, and reads the
 * next request while the client keeps the connection alive. take_snapshot bridges to the relay's
 * thread: it posts a handler that fills a promise, then waits on the future with a timeout, so the
 * metrics thread never reads relay state directly.
 */
#include "relay/metrics_server.hpp"

#include "relay/relay_server.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <memory>

namespace tunvex::relay {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

// A scraper gets this long for each request; a silent one is dropped.
constexpr std::chrono::seconds request_timeout{10};

class MetricsSession : public std::enable_shared_from_this<MetricsSession> {
public:
    MetricsSession(tcp::socket socket, const MetricsServer::Scrape& scrape)
        : stream_(std::move(socket)), scrape_(scrape)
    {
    }

    void do_read()
    {
        // Each request gets a fresh parser, since a beast parser is not reused after it finishes a
        // message. The small limits reject large headers or bodies, which a scrape has no use for.
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(4 * 1024);
        // The deadline covers the whole read. When it passes, tcp_stream cancels the read and
        // on_read sees an error.
        stream_.expires_after(request_timeout);
        http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&MetricsSession::on_read, shared_from_this()));
    }

private:
    void on_read(beast::error_code ec, std::size_t)
    {
        // Any read error, including a timeout or the client closing, ends the session. No further
        // handler is queued, so the last shared_ptr goes away and the session is destroyed. The
        // shutdown result overwrites ec and is not looked at.
        if (ec) {
            stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        const auto& request = parser_->get();
        response_ = {};
        response_.version(request.version());
        response_.keep_alive(request.keep_alive());
        response_.set(http::field::server, "tunvexserver");
        const std::string_view target = request.target();
        // "/metrics" matches exactly, and "/metrics?x=1" matches because its first nine characters
        // are "/metrics?". "/metricsx" fails both tests and gets 404.
        if (target != "/metrics" && target.substr(0, 9) != "/metrics?") {
            respond(http::status::not_found, "text/plain", "not found; the metrics are at /metrics\n");
        } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
            response_.set(http::field::allow, "GET, HEAD");
            respond(http::status::method_not_allowed, "text/plain", "GET only\n");
        } else if (auto text = scrape_()) {
            respond(http::status::ok, "text/plain; version=0.0.4; charset=utf-8", std::move(*text));
            // The body is cleared after prepare_payload has set Content-Length, so a HEAD answer
            // still reports the length a GET would receive.
            if (request.method() == http::verb::head)
                response_.body().clear();
        } else {
            respond(http::status::service_unavailable, "text/plain", "the relay is stopping\n");
        }
        // A new deadline for the write, so a client that stops reading is dropped as well.
        stream_.expires_after(request_timeout);
        http::async_write(stream_, response_, beast::bind_front_handler(&MetricsSession::on_write, shared_from_this()));
    }

    void respond(http::status status, std::string_view type, std::string body)
    {
        response_.result(status);
        response_.set(http::field::content_type, type);
        response_.body() = std::move(body);
        response_.prepare_payload();
    }

    void on_write(beast::error_code ec, std::size_t)
    {
        // Without keep-alive the socket is closed. Otherwise the next request is parsed from the
        // same buffer_, which may already hold bytes the client sent ahead.
        if (ec || !response_.keep_alive()) {
            stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        do_read();
    }

    beast::tcp_stream stream_;
    const MetricsServer::Scrape& scrape_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
};

}  // namespace

MetricsServer::MetricsServer(const boost::asio::ip::address& address, unsigned short port, Scrape scrape)
    : acceptor_(io_), scrape_(std::move(scrape))
{
    const tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    do_accept();
    // Runs from here on the server's own thread. The accept queued just before gives run() work
    // from the start.
    thread_ = std::thread([this] { io_.run(); });
}

MetricsServer::~MetricsServer()
{
    // stop() makes run() return even while keep-alive sessions are open, so join does not wait for
    // idle clients.
    io_.stop();
    thread_.join();
}

void MetricsServer::do_accept()
{
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // operation_aborted means the acceptor was closed or cancelled, so no new accept is
        // queued.
        if (ec == boost::asio::error::operation_aborted)
            return;
        if (!ec) {
            std::make_shared<MetricsSession>(std::move(socket), scrape_)->do_read();
            do_accept();
            return;
        }
        // Out of descriptors and the like: try again shortly instead of spinning.
        accept_retry_.expires_after(std::chrono::milliseconds(100));
        // A failed wait, for example on stop, ends accepting instead of retrying.
        accept_retry_.async_wait([this](beast::error_code wait_ec) {
            if (!wait_ec)
                do_accept();
        });
    });
}

std::optional<MetricsSnapshot> take_snapshot(RelayServer& relay, boost::asio::io_context& relay_io,
                                             const StoreLatency& store_latency, std::chrono::milliseconds timeout)
{
    // Shared with the relay's handler: it may run after this call gave up,
    // or never (destroyed with a stopped io_context: a broken promise).
    auto promise = std::make_shared<std::promise<MetricsSnapshot>>();
    auto future = promise->get_future();
    boost::asio::post(relay_io, [promise, &relay] { promise->set_value(relay.metrics()); });
    if (future.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    try {
        MetricsSnapshot snapshot = future.get();
        // The store latencies are read here on the calling thread, after the relay's snapshot has
        // arrived.
        snapshot.store_writes = store_latency.read();
        return snapshot;
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace tunvex::relay
