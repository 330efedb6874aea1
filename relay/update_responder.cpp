#include "relay/update_responder.hpp"

#include "protocol/update_reply.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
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
using executor_type = asio::io_context::executor_type;
using acceptor_type = asio::basic_socket_acceptor<tcp, executor_type>;
using socket_type = asio::basic_stream_socket<tcp, executor_type>;

namespace {

// Enough for any browser's or client's upgrade request.
constexpr std::size_t max_request_header = 8192;
// The question is four bytes; nothing longer is read.
constexpr std::size_t max_question = 64;
constexpr auto accept_retry_delay = std::chrono::seconds(1);

// One client's check: the upgrade request, "shv:", the answer, the close.
class update_exchange : public std::enable_shared_from_this<update_exchange> {
public:
    update_exchange(socket_type socket, std::shared_ptr<const std::string> reply, std::shared_ptr<std::size_t> count)
        : ws_(std::move(socket)), deadline_(ws_.get_executor()), reply_(std::move(reply)), count_(std::move(count))
    {
        ++*count_;
    }
    ~update_exchange() { --*count_; }

    void start(std::chrono::milliseconds deadline)
    {
        deadline_.expires_after(deadline);
        deadline_.async_wait([weak = weak_from_this()](error_code ec) {
            if (auto self = weak.lock(); self && !ec)
                self->drop();
        });
        parser_.header_limit(max_request_header);
        http::async_read(ws_.next_layer(), buffer_, parser_,
                         beast::bind_front_handler(&update_exchange::on_request, shared_from_this()));
    }

private:
    void drop()
    {
        error_code ignored;
        ws_.next_layer().close(ignored);
    }

    void on_request(error_code ec, std::size_t)
    {
        const auto& request = parser_.get();
        if (ec || request.target() != "/" || !websocket::is_upgrade(request))
            return drop();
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

    void on_close(error_code) { drop(); }

    websocket::stream<socket_type> ws_;
    asio::steady_timer deadline_;
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
    std::shared_ptr<const std::string> reply_;
    std::shared_ptr<std::size_t> count_;
};

// One dual-stack socket serves IPv4 and IPv6; IPv4 alone where IPv6 is off.
void open_dual_stack(acceptor_type& acceptor, unsigned short port, error_code& ec)
{
    tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
        endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
        ec = {};
        acceptor.open(endpoint.protocol(), ec);
    } else {
        acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
}

}  // namespace

class UpdateResponder::listener : public std::enable_shared_from_this<listener> {
public:
    listener(asio::io_context& io, std::string reply, UpdateResponderLimits limits)
        : acceptor_(io.get_executor()),
          retry_(io),
          reply_(std::make_shared<const std::string>(std::move(reply))),
          limits_(limits)
    {
    }

    acceptor_type& acceptor() { return acceptor_; }
    unsigned short port() const
    {
        error_code ec;
        return acceptor_.local_endpoint(ec).port();
    }

    void do_accept()
    {
        acceptor_.async_accept(beast::bind_front_handler(&listener::on_accept, shared_from_this()));
    }

    void close()
    {
        error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
    }

private:
    void on_accept(error_code ec, socket_type socket)
    {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        if (ec) {
            // Out of descriptors, say: wait instead of spinning on the error.
            retry_.expires_after(accept_retry_delay);
            retry_.async_wait([self = shared_from_this()](error_code ec) {
                if (!ec)
                    self->do_accept();
            });
            return;
        }
        if (*open_ < limits_.max_connections)
            std::make_shared<update_exchange>(std::move(socket), reply_, open_)->start(limits_.deadline);
        do_accept();
    }

    acceptor_type acceptor_;
    asio::steady_timer retry_;
    std::shared_ptr<const std::string> reply_;
    UpdateResponderLimits limits_;
    std::shared_ptr<std::size_t> open_ = std::make_shared<std::size_t>(0);
};

UpdateResponder::UpdateResponder(asio::io_context& io, RelayLog& log, std::string latest, UpdateResponderLimits limits)
    : io_(io), log_(log), latest_(std::move(latest)), limits_(limits)
{
}

UpdateResponder::~UpdateResponder() { stop(); }

void UpdateResponder::start(int port)
{
    if (port < 0 || port > 65535)
        throw boost::system::system_error(asio::error::invalid_argument, "update port " + std::to_string(port));
    auto next = std::make_shared<listener>(io_, protocol::encode_update_reply(latest_), limits_);
    error_code ec;
    open_dual_stack(next->acceptor(), static_cast<unsigned short>(port), ec);
    if (ec)
        throw boost::system::system_error(ec, "cannot listen for update checks on port " + std::to_string(port));
    stop();
    listener_ = std::move(next);
    listener_->do_accept();
    log_.line("answering update checks on port " + std::to_string(this->port()) + ": " + latest_);
}

unsigned short UpdateResponder::port() const
{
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
    const auto answer = protocol::read_update_reply(protocol::encode_update_reply(latest), {});
    if (answer.verdict == protocol::update_verdict::newer)
        return {};
    if (!protocol::is_web_link(latest.substr(comma + 1)))
        return "the link is not an http or https address of at most " + std::to_string(protocol::max_update_link) + " bytes";
    return "the version is empty, too long or holds control characters";
}

}  // namespace tunvex::relay
