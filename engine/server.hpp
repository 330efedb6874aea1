// Mapping side: the listener of one mapped local port. Each accepted
// connection becomes a Session. The listener outlives relay connections:
// it is stopped while the relay is away and reopened on the next connection.
#pragma once

#include "engine/session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tunvex {

class Forwarder;

class Server : public std::enable_shared_from_this<Server> {
public:
    using tcp = boost::asio::ip::tcp;

    Server(Forwarder& forwarder, int port, int map_index, std::shared_ptr<const AccessInfo> access);

    int port() const { return port_; }
    int map_index() const { return map_index_; }
    bool stopped() const { return stopped_; }
    bool listening() const { return acceptor_.has_value(); }
    const std::shared_ptr<const AccessInfo>& access() const { return access_; }
    void set_access(std::shared_ptr<const AccessInfo> access) { access_ = std::move(access); }

    // Binds the IPv4 wildcard at the port (no address reuse) and accepts.
    // On failure the listener stays stopped and `error` says why.
    bool open(boost::asio::io_context& ctx, std::string& error);
    // Cancels the accept and drops the listening socket.
    void stop();

private:
    void do_accept();
    void on_accept(const boost::system::error_code& ec, TcpSocket socket);
    bool admitted(const TcpSocket& socket) const;

    Forwarder& forwarder_;
    int port_;
    int map_index_;
    std::shared_ptr<const AccessInfo> access_;
    bool stopped_ = true;
    std::optional<TcpAcceptor> acceptor_;
    std::optional<boost::asio::steady_timer> retry_;
};

}  // namespace tunvex
