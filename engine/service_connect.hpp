// Sharing side: the connection to a shared service for one session of a
// remote mapping. Relay data (tag 2) that arrives while connecting is kept
// and written once connected; the service's bytes go back as tag-1 frames.
#pragma once

#include "engine/mapped_connection.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace tunvex {

class ServiceConnect final : public MappedConnection {
public:
    enum class State { connecting, streaming };

    ServiceConnect(Forwarder& forwarder, boost::asio::io_context& ctx, std::uint64_t id, int port, std::string host,
                   Flow flow);

    State state() const { return state_; }

    // Resolves the host when it is a name, then connects.
    void connect();
    // With notice the relay hears "close:"; either way once only.
    void close(bool notice) override;

private:
    void on_resolve(const boost::system::error_code& ec, tcp::resolver::results_type results);
    void on_connect(const boost::system::error_code& ec);
    void fail(const std::string& what, const boost::system::error_code& ec);
    void on_read_end(const boost::system::error_code& ec) override;
    bool may_write() const override { return state_ != State::connecting; }

    int port_;
    std::string host_;
    tcp::resolver resolver_;
    State state_ = State::connecting;
};

}  // namespace tunvex
