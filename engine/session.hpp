// Mapping side: one local program's connection to a mapped port. Its bytes
// go to the relay as tag-2 frames under the session id; tag-1 frames for
// that id come back to it.
#pragma once

#include "engine/mapped_connection.hpp"

#include <memory>
#include <string>

namespace tunvex {

// Per-mapping access data, shared by a listener and its sessions.
struct AccessInfo {
    std::string access_password;  // sent with each "prc:"; may be empty
    bool network_access = false;  // false: loopback clients only
};

class Session final : public MappedConnection {
public:
    Session(Forwarder& forwarder, TcpSocket socket, std::uint64_t id, int port, int map_index,
            std::shared_ptr<const AccessInfo> access, Flow flow);

    int port() const { return port_; }
    int map_index() const { return map_index_; }

    // Sends "prc:" and starts reading.
    void start();
    // With notice the relay hears "sclose:"; either way once only.
    void close(bool notice) override;

private:
    void on_read_end(const boost::system::error_code& ec) override;

    int port_;
    int map_index_;
    std::shared_ptr<const AccessInfo> access_;
};

}  // namespace tunvex
