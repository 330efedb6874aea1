// Where the other nodes' devices are, for the node links, on a thread of
// its own with its own database connection (the relay's thread never waits
// for PostgreSQL): mirrors `cluster_devices` (read whole at connect, then
// kept current by the presence notifications every log-in sends), publishes
// this node's link address in `cluster_nodes` and reads the live nodes'
// addresses every second.
//
// The mirror may lag a log-in by a moment or name a node the device has
// left: a session asked for then is closed, and the engine asks again.
#pragma once

#include "relay/relay_log.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tunvex::relay::cluster {

struct NodeAddress {
    std::string node_id;
    std::string address;  // HOST:PORT of its node links
};

class DeviceLocator {
public:
    struct Callbacks {
        // The other live nodes, after every read (relay's thread).
        std::function<void(std::vector<NodeAddress>)> nodes;
        // Devices and the node that holds each (relay's thread); `whole`: a
        // fresh copy of the table that replaces what was known, else news.
        std::function<void(std::vector<std::pair<std::string, std::string>> holders, bool whole)> holders;
    };

    DeviceLocator(boost::asio::io_context::executor_type executor, std::string database, std::string node_id,
                  std::string address, RelayLog& log, Callbacks callbacks);
    ~DeviceLocator();
    DeviceLocator(const DeviceLocator&) = delete;
    DeviceLocator& operator=(const DeviceLocator&) = delete;

    void stop();

private:
    void run();
    void post(std::function<void()> work);

    const boost::asio::io_context::executor_type executor_;
    const std::string database_;
    const std::string node_id_;
    const std::string address_;
    RelayLog& log_;
    const Callbacks callbacks_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    std::atomic<bool> stopping_{false};
    std::thread thread_;  // last: starts once everything else is there
};

}  // namespace tunvex::relay::cluster
