/*
 * Represents one local program's connection to a mapped port on the mapping side. start queues an
 * access request carrying the session id, mapping index and password, and only then begins reading
 * the program's bytes. Every end of reading closes the session with notice; close removes it from
 * the forwarder and, with notice, sends "sclose:" after the socket's shutdown has begun.
 */
#include "engine/session.hpp"

#include "engine/diagnostics.hpp"
#include "engine/forwarder.hpp"
#include "protocol/session_messages.hpp"

#include <boost/asio/error.hpp>

namespace tunvex {

Session::Session(Forwarder& forwarder, TcpSocket socket, std::uint64_t id, int port, int map_index,
                 std::shared_ptr<const AccessInfo> access, Flow flow)
    // The mapping side's uploads are paced.
    : MappedConnection(forwarder, std::move(socket), id, protocol::FrameTag::to_sharing, true, flow),
      port_(port), map_index_(map_index), access_(std::move(access))
{
}

void Session::start()
{
    forwarder_.send_counted(protocol::encode_access_request({id_, map_index_, access_->access_password}));
    do_read();
}

void Session::on_read_end(const boost::system::error_code& ec)
{
    auto& log = forwarder_.diagnostics();
    if (ec == boost::asio::error::eof) {
        log.err("Socket read EOF: " + ec.message());
        log.err("Socket read EOF: " + std::to_string(id_));
    } else if (ec == boost::asio::error::operation_aborted) {
        log.err("Socket operation aborted: " + ec.message());
    } else {
        // Any other failure ends this session only; the sharing side is told.
        log.err("Socket read error: " + ec.message());
    }
    // Every read end, end of stream included, closes the session and tells the sharing side.
    close(true);
}

void Session::close(bool notice)
{
    if (closed_)
        return;
    shut_after_flush();
    forwarder_.remove_session(id_, this);
    if (notice)
        forwarder_.send_text(protocol::encode_service_close(id_));
}

}  // namespace tunvex
