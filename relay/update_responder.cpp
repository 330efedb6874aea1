/*
 * Serves update checks: the listener hands each accepted socket to a new update_exchange, which
 * reads one HTTP upgrade request for "/", accepts the WebSocket, reads one text message, answers
 * with the encoded reply and closes. Each exchange stays alive through shared_from_this captured
 * by its pending handler, and a timer set at start closes the socket when the deadline passes. The
 * shared counter counts live exchanges, so the accept callback refuses new ones at the limit.
 * update_latest_problem checks a configured string by passing it through encode_update_reply and
 * read_update_reply.
 */
#include "relay/update_responder.hpp"

#include "protocol/update_reply.hpp"
#include "relay/listener.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tunvex::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using socket_type = TcpSocket;

namespace {

// Enough for any browser's or client's upgrade request.
constexpr std::size_t max_request_header = 8192;
// The question is four bytes; nothing longer is read.
constexpr std::size_t max_question = 64;

// One client's check: the upgrade request, "shv:", the answer, the close.
class update_exchange : public std::enable_shared_from_this<update_exchange> {
public:
    // The count rises here and falls in the destructor, so it equals the exchanges alive.
    update_exchange(socket_type socket, std::shared_ptr<const std::string> reply, std::shared_ptr<std::size_t> count)
        : ws_(std::move(socket)), deadline_(ws_.get_executor()), reply_(std::move(reply)), count_(std::move(count))
    {
        ++*count_;
    }
    ~update_exchange() { --*count_; }

    void start(std::chrono::milliseconds deadline)
    {
        deadline_.expires_after(deadline);
        // The timer holds only a weak pointer, so it never keeps a finished exchange alive; a
        // cancelled wait arrives with ec set and drops nothing.
        deadline_.async_wait([weak = weak_from_this()](error_code ec) {
            if (auto self = weak.lock(); self && !ec)
                self->drop();
        });
        // A request whose header exceeds 8192 bytes fails the read and the connection is dropped.
        parser_.header_limit(max_request_header);
        http::async_read(ws_.next_layer(), buffer_, parser_,
                         beast::bind_front_handler(&update_exchange::on_request, shared_from_this()));
    }

private:
    void drop()
    {
        error_code ignored;
        // Closing the socket makes any pending operation complete with an error; that handler
        // drops again and takes no new reference, so the exchange is freed.
        ws_.next_layer().close(ignored);
    }

    void on_request(error_code ec, std::size_t)
    {
        const auto& request = parser_.get();
        // Only an upgrade request for "/" is accepted; anything else is closed without a reply.
        if (ec || request.target() != "/" || !websocket::is_upgrade(request))
            return drop();
        // A message longer than 64 bytes fails the read instead of being buffered.
        ws_.read_message_max(max_question);
        ws_.async_accept(request, beast::bind_front_handler(&update_exchange::on_accept, shared_from_this()));
    }

    void on_accept(error_code ec)
    {
        if (ec)
            return drop();
        buffer_.clear();
        ws_.async_read(buffer_, beast::bind_front_handler(&update_exchange::on_question, shared_from_this()));
    }

    void on_question(error_code ec, std::size_t)
    {
        if (ec)
            return drop();
        // A binary message or any text other than the request gets a policy_error close instead of
        // the reply.
        if (!ws_.got_text() || beast::buffers_to_string(buffer_.data()) != protocol::update_request) {
            ws_.async_close(websocket::close_code::policy_error,
                            beast::bind_front_handler(&update_exchange::on_close, shared_from_this()));
            return;
        }
        ws_.text(true);
        ws_.async_write(asio::buffer(*reply_), beast::bind_front_handler(&update_exchange::on_answer, shared_from_this()));
    }

    void on_answer(error_code ec, std::size_t)
    {
        if (ec)
            return drop();
        ws_.async_close(websocket::close_code::normal,
                        beast::bind_front_handler(&update_exchange::on_close, shared_from_this()));
    }

    // The socket is closed whatever the close handshake's result.
    void on_close(error_code) { drop(); }

    websocket::stream<socket_type> ws_;
    asio::steady_timer deadline_;
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
    std::shared_ptr<const std::string> reply_;
    std::shared_ptr<std::size_t> count_;
};

}  // namespace

UpdateResponder::UpdateResponder(asio::io_context& io, RelayLog& log, std::string latest, UpdateResponderLimits limits)
    : io_(io), log_(log), latest_(std::move(latest)), limits_(limits)
{
}

UpdateResponder::~UpdateResponder() { stop(); }

void UpdateResponder::start(int port)
{
    // Checked here so an out-of-range port fails before any socket is opened.
    if (port < 0 || port > 65535)
        throw boost::system::system_error(asio::error::invalid_argument, "update port " + std::to_string(port));
    error_code ec;
    auto next = Listener::open(io_, port, ec);
    if (!next)
        throw boost::system::system_error(ec, "cannot listen for update checks on port " + std::to_string(port));
    // The old listener is stopped only after the new one opened, so a failed start leaves the old
    // one running.
    stop();
    listener_ = std::move(next);
    // The reply is encoded once per start and shared by every exchange.
    listener_->start([reply = std::make_shared<const std::string>(protocol::encode_update_reply(latest_)),
                      limits = limits_, open = open_](TcpSocket socket) {
        // At the limit the socket is dropped without an exchange.
        if (*open < limits.max_connections)
            std::make_shared<update_exchange>(std::move(socket), reply, open)->start(limits.deadline);
    });
    // this->port() gives the bound port, which differs from the argument when 0 was asked.
    log_.line("answering update checks on port " + std::to_string(this->port()) + ": " + latest_);
}

unsigned short UpdateResponder::port() const
{
    // 0 when not listening.
    return listener_ ? listener_->port() : 0;
}

void UpdateResponder::stop()
{
    if (listener_)
        listener_->close();
    listener_.reset();
}

std::string update_latest_problem(const std::string& latest)
{
    const auto comma = latest.find(',');
    if (comma == std::string::npos)
        return "it has no comma between the version and the link";
    // The string goes through the same encode and read pair; a newer verdict against no known
    // version means it is acceptable.
    const auto answer = protocol::read_update_reply(protocol::encode_update_reply(latest), {});
    if (answer.verdict == protocol::update_verdict::newer)
        return {};
    // When the round trip fails, the link is checked first; a failure with a valid link is put
    // down to the version.
    if (!protocol::is_web_link(latest.substr(comma + 1)))
        return "the link is not an http or https address of at most " + std::to_string(protocol::max_update_link) + " bytes";
    return "the version is empty, too long or holds control characters";
}

}  // namespace tunvex::relay
