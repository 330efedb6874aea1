/*
 * Serves HTTP through an acceptor that keeps accepting while it is open and gives each connection
 * its own shared session. A session reads one request with a fresh parser, passes it to the
 * routes, and writes the answer. When the answer keeps the connection alive, the session reads the
 * next request on the same connection. Every pending handler holds a shared_ptr to the session, so
 * the session lives as long as work is pending on it.
 */
#include "tools/portal/http_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <memory>

namespace tunvex::portal_service {
namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto idle_timeout = std::chrono::seconds(30);
constexpr std::uint64_t max_body_bytes = 64 * 1024;

class http_session : public std::enable_shared_from_this<http_session> {
public:
    http_session(tcp::socket socket, portal_routes& routes) : stream_(std::move(socket)), routes_(routes) {}

    void start() { do_read(); }

private:
    void do_read()
    {
        // A new parser for every request, since a beast parser serves a single message. A body
        // over 64 KiB fails the read.
        parser_.emplace();
        parser_->body_limit(max_body_bytes);
        // The timer is reset before each read and each write, so a peer that stalls for 30 seconds
        // in either step gets a timeout and is closed.
        stream_.expires_after(idle_timeout);
        beast::http::async_read(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&http_session::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t)
    {
        if (ec)
            return close();
        response_ = routes_.handle(parser_->get());
        stream_.expires_after(idle_timeout);
        beast::http::async_write(stream_, response_,
                                 beast::bind_front_handler(&http_session::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t)
    {
        // Closes after a failed write, or when the response has no keep-alive; handle copies that
        // flag from the request.
        if (ec || !response_.keep_alive())
            return close();
        do_read();
    }

    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<beast::http::request_parser<beast::http::string_body>> parser_;
    beast::http::response<beast::http::string_body> response_;
    portal_routes& routes_;
};

}  // namespace

http_server::http_server(asio::io_context& io, const asio::ip::address& address, unsigned short port,
                         portal_routes& routes)
    : acceptor_(io, {address, port}), routes_(routes)
{
    do_accept();
}

void http_server::do_accept()
{
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec)
            std::make_shared<http_session>(std::move(socket), routes_)->start();
        // Accepting continues after a failed accept, as long as the acceptor is open.
        if (acceptor_.is_open())
            do_accept();
    });
}

}  // namespace tunvex::portal_service
