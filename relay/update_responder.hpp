// The update service that whoever runs a relay can run beside it: clients
// ask it which version is the latest ("shv:") and it answers with one text
// message, "shv:VERSION,LINK", then closes. WebSocket on a port of its own,
// path "/". Every connection is bounded in time and size and their number is
// capped, so it cannot be made to hold memory or hang.
#pragma once

#include "relay/listener.hpp"
#include "relay/relay_log.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace tunvex::relay {

struct UpdateResponderLimits {
    // A connection that has not asked and been answered by then is closed.
    std::chrono::milliseconds deadline{10000};
    std::size_t max_connections = 256;
};

class UpdateResponder {
public:
    // `latest` is "VERSION,LINK"; it is sent as it stands.
    UpdateResponder(boost::asio::io_context& io, RelayLog& log, std::string latest, UpdateResponderLimits limits = {});
    ~UpdateResponder();
    UpdateResponder(const UpdateResponder&) = delete;
    UpdateResponder& operator=(const UpdateResponder&) = delete;

    // Listens on every IPv4 and IPv6 address; 0 picks a free port. Throws
    // boost::system::system_error when it cannot.
    void start(int port);
    unsigned short port() const;
    // Stops accepting; connections still open end by their deadline.
    void stop();

private:

    boost::asio::io_context& io_;
    RelayLog& log_;
    std::string latest_;
    UpdateResponderLimits limits_;
    std::shared_ptr<Listener> listener_;
    // Connections open now, shared with each (an exchange may outlive the responder).
    std::shared_ptr<std::size_t> open_ = std::make_shared<std::size_t>(0);
};

// Why clients would not offer `latest` to their users (no comma, a link that
// is not http or https, ...); empty when they would.
std::string update_latest_problem(const std::string& latest);

}  // namespace tunvex::relay
