/*
 * Connects to a shared service on behalf of one remote session, reusing MappedConnection's socket,
 * write queue and read loop. connect uses a literal address directly or resolves a host name first
 * and then tries each resolved endpoint. Once connected the state turns to streaming, which lets
 * the relay data queued while connecting be written, and reading begins. Resolve, connect and read
 * failures all end in close, which can tell the relay, cancels the resolver, shuts the socket
 * after flushing and removes the connection from the forwarder.
 */
#include "engine/service_connect.hpp"

#include "engine/diagnostics.hpp"
#include "engine/forwarder.hpp"
#include "protocol/session_messages.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/bind_handler.hpp>

namespace tunvex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

ServiceConnect::ServiceConnect(Forwarder& forwarder, asio::io_context& ctx, std::uint64_t id, int port, std::string host,
                               Flow flow)
    : MappedConnection(forwarder, TcpSocket(ctx.get_executor()), id, protocol::FrameTag::to_mapping, false, flow),
      port_(port), host_(std::move(host)), resolver_(ctx)
{
}

void ServiceConnect::connect()
{
    // An empty host means a service on this machine.
    const std::string host = host_.empty() ? std::string("127.0.0.1") : host_;
    error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        socket_.async_connect(tcp::endpoint(address, static_cast<unsigned short>(port_)),
                              beast::bind_front_handler(&ServiceConnect::on_connect,
                                                        std::static_pointer_cast<ServiceConnect>(shared_from_this())));
        return;
    }
    // A host name: resolve it without holding up the engine.
    resolver_.async_resolve(host, std::to_string(port_),
                            beast::bind_front_handler(&ServiceConnect::on_resolve,
                                                      std::static_pointer_cast<ServiceConnect>(shared_from_this())));
}

void ServiceConnect::on_resolve(const error_code& ec, tcp::resolver::results_type results)
{
    // close cancels the resolver; a resolve ending after the close returns here without reporting
    // an error.
    if (closed_)
        return;
    if (ec)
        return fail("resolve", ec);
    asio::async_connect(socket_, results,
                        [self = std::static_pointer_cast<ServiceConnect>(shared_from_this())](
                            const error_code& e, const tcp::endpoint&) { self->on_connect(e); });
}

void ServiceConnect::on_connect(const error_code& ec)
{
    if (ec) {
        // A connect that ends after the connection was already closed is not logged or closed a
        // second time.
        if (!closed_)
            fail("connect", ec);
        return;
    }
    error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // Must come before start_write: may_write refuses writing while the state is still connecting.
    state_ = State::streaming;
    start_write();
    // Reading starts at once, not after what queued up while connecting is
    // written: a service that answers as it reads (an echo) takes no more
    // once its answers wait, and without credit that data need not fit.
    if (!closed_)
        do_read();
}

void ServiceConnect::fail(const std::string& what, const error_code& ec)
{
    forwarder_.diagnostics().err("Service " + what + " error: " + host_ + ":" + std::to_string(port_) + " " +
                                 ec.message());
    close(true);
}

void ServiceConnect::on_read_end(const error_code& ec)
{
    // End of stream and a cancelled read are normal ends and are not logged, but the relay is told
    // of the close either way.
    if (ec != asio::error::eof && ec != asio::error::operation_aborted)
        forwarder_.diagnostics().err("Socket read error: " + ec.message());
    close(true);
}

void ServiceConnect::close(bool notice)
{
    if (closed_)
        return;
    if (notice)
        forwarder_.send_text(protocol::encode_session_close(id_));
    resolver_.cancel();
    shut_after_flush();
    forwarder_.remove_service_connection(id_, this);
}

}  // namespace tunvex
