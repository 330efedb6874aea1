// The management messages ("qry:status", "qry:setcfg", "qry:exit"), answered
// only for peers on a loopback address.
#pragma once

#include "relay/cluster/cluster_view.hpp"
#include "relay/relay_settings.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tunvex::relay {

class DeviceConnection;

struct RelayStatus {
    std::size_t online = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::int64_t start_time = 0;
    std::int64_t now = 0;
    int port = 0;  // the port the relay listens on
    RelaySettings settings;
    std::optional<cluster::ClusterView> cluster;  // on a cluster node
};

// What management may do to the running relay.
class ServerControl {
public:
    virtual ~ServerControl() = default;
    virtual RelayStatus status() const = 0;
    virtual void change_settings(const RelaySettings& settings) = 0;
    virtual void exit() = 0;
};

// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool is_loopback(const boost::asio::ip::address& address);

// "qry:status" followed by the fourteen values, and on a cluster node the
// node's and the cluster's counts after them.
std::string status_reply(const RelayStatus& status);

class Management {
public:
    explicit Management(ServerControl& control) : control_(control) {}

    // The payload after "qry:".
    void handle(DeviceConnection& connection, std::string_view payload);

private:
    ServerControl& control_;
};

}  // namespace tunvex::relay
