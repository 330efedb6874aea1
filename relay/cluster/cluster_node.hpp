// This relay as one node of a cluster, on the relay's thread: reports the
// devices it holds to the presence worker, closes the connection of a
// device that logged in on another node (the newer log-in wins, as on one
// node), and keeps the cluster-wide counts for "qry:status" and metrics.
#pragma once

#include "relay/cluster/cluster_options.hpp"
#include "relay/cluster/cluster_view.hpp"
#include "relay/cluster/presence_worker.hpp"
#include "relay/relay_log.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tunvex::relay::cluster {

class ClusterNode {
public:
    // `moved` runs on the relay's thread for each device another node took over.
    ClusterNode(boost::asio::io_context::executor_type executor, ClusterOptions options, RelayLog& log,
                std::function<void(const DeviceClaim&)> moved);

    void device_online(const std::string& device_id) { worker_.set_held(device_id, true); }
    void device_offline(const std::string& device_id) { worker_.set_held(device_id, false); }
    // As of the last lease renewal; on the relay's thread.
    const ClusterView& view() const { return view_; }
    // Leaves the cluster (blocks until the database answered or gave up).
    void stop() { worker_.stop(); }

private:
    ClusterView view_;
    // Watched by what the worker posts: nothing runs once the node is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    PresenceWorker worker_;  // last: its thread starts once everything else is there
};

}  // namespace tunvex::relay::cluster
