// What the node links need of the cluster database, on a thread of its own
// with its own connection (the relay's thread never waits for PostgreSQL):
// publishes this node's link address in `cluster_nodes`, reads the live
// nodes' addresses every second, and answers where a device is held.
#pragma once

#include "relay/relay_log.hpp"

#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tunvex::relay::cluster {

struct NodeAddress {
    std::string node_id;
    std::string address;  // HOST:PORT of its node links
    bool operator==(const NodeAddress&) const = default;
};

class DeviceLocator {
public:
    using Found = std::function<void(std::string node_id)>;

    // `nodes` runs on the relay's thread with the other live nodes, after every read.
    DeviceLocator(boost::asio::io_context::executor_type executor, std::string database, std::string node_id,
                  std::string address, RelayLog& log, std::function<void(std::vector<NodeAddress>)> nodes);
    ~DeviceLocator();
    DeviceLocator(const DeviceLocator&) = delete;
    DeviceLocator& operator=(const DeviceLocator&) = delete;

    // The live node that holds `device_id` (empty: none), to `found` on the relay's thread.
    void locate(const std::string& device_id, Found found);
    void stop();

private:
    struct Lookup {
        std::string device_id;
        Found found;
    };
    void run();
    void post(std::function<void()> work);

    const boost::asio::io_context::executor_type executor_;
    const std::string database_;
    const std::string node_id_;
    const std::string address_;
    RelayLog& log_;
    const std::function<void(std::vector<NodeAddress>)> nodes_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Lookup> lookups_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything else is there
};

}  // namespace tunvex::relay::cluster
