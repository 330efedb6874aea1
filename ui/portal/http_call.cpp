/*
 * Makes one blocking HTTP/1.1 call with Boost.Beast. It builds the request, then chains resolve,
 * connect, write and read as callbacks on a private io_context, which io.run drives until the
 * chain ends. The stream's expiry, set once before the chain starts, bounds the stream steps, and
 * the parser's body limit caps the answer's size.
 */
#include "ui/portal/http_call.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>

namespace tunvex::portal {
namespace beast = boost::beast;
namespace asio = boost::asio;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool plain_path(const std::string& target)
{
    // Accepts only targets that start with '/', are at most 2048 bytes long and hold visible
    // ASCII, so no space, control character or CR/LF can reach the request line.
    return !target.empty() && target.size() <= 2048 && target.front() == '/'
        && std::all_of(target.begin(), target.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

std::optional<HttpAnswer> http_call(const HttpEndpoint& endpoint, http_method method, const std::string& target,
                                    const std::string& json_body, std::size_t max_body)
{
    if (!plain_path(target))
        return std::nullopt;
    // 11 is HTTP version 1.1 in Beast's encoding.
    http::request<http::string_body> request{method == http_method::post ? http::verb::post : http::verb::get, target,
                                             11};
    request.set(http::field::host, endpoint.host + ":" + std::to_string(endpoint.port));
    request.set(http::field::user_agent, "tunvex");
    if (method == http_method::post) {
        request.set(http::field::content_type, "application/json");
        request.body() = json_body;
    }
    // Fills in the length header for the body before sending.
    request.prepare_payload();

    // Async operations on a private loop, so that the stream's deadline covers every step.
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(max_body);
    beast::error_code failure;
    bool done = false;
    // Set once for the whole chain, so connect, write and read all fail with an error once the
    // time has passed.
    stream.expires_after(endpoint.timeout);

    tcp::resolver resolver(io);
    resolver.async_resolve(endpoint.host, std::to_string(endpoint.port), [&](beast::error_code ec, auto results) {
        if (ec)
            return void(failure = ec);
        stream.async_connect(results, [&](beast::error_code ec, auto) {
            if (ec)
                return void(failure = ec);
            http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
                if (ec)
                    return void(failure = ec);
                http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
                    failure = ec;
                    // done is set only here, so a chain that stops early leaves it false even when
                    // no error was stored.
                    done = !ec;
                });
            });
        });
    });
    io.run();
    beast::error_code ignored;
    // Errors from the shutdown are ignored because the answer, if any, is already parsed.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    if (failure || !done)
        return std::nullopt;
    auto response = parser.release();
    return HttpAnswer{response.result_int(), std::move(response.body())};
}

}  // namespace tunvex::portal
