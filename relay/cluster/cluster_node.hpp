// This relay as one node of a cluster, on the relay's thread: reports the
// devices it holds to the presence worker, closes the connection of a
// device that logged in on another node (the newer log-in wins, as on one
// node), keeps the cluster-wide counts for "qry:status" and metrics, and
// follows what the other nodes change: who is online there, and on a
// shared store the devices, added devices, organizations and settings.
#pragma once

#include "relay/cluster/change_feed.hpp"
#include "relay/cluster/cluster_options.hpp"
#include "relay/cluster/cluster_view.hpp"
#include "relay/cluster/presence_worker.hpp"
#include "relay/cluster/remote_changes.hpp"
#include "relay/relay_log.hpp"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tunvex::relay::cluster {

class ClusterNode {
public:
    // `moved` runs on the relay's thread for each device another node took
    // over. Waits for the first try to reach the presence database; throws
    // NodeIdTaken when another running process is this node.
    ClusterNode(boost::asio::io_context::executor_type executor, ClusterOptions options, RelayLog& log,
                std::function<void(const DeviceClaim&)> moved, RelayState state);

    void device_online(const std::string& device_id)
    {
        worker_.set_held(device_id, true);
        remote_.held_here(device_id);
    }
    void device_offline(const std::string& device_id) { worker_.set_held(device_id, false); }
    // As of the last lease renewal; on the relay's thread.
    const ClusterView& view() const { return view_; }
    // Leaves the cluster (blocks until the database answered or gave up).
    void stop();

private:
    // Runs f on the relay's thread, unless the node is gone by then.
    template <class F>
    void on_relay_thread(F f);

    boost::asio::io_context::executor_type executor_;
    ClusterView view_;
    RemoteChanges remote_;
    // Watched by what the workers post: nothing runs once the node is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    PresenceWorker worker_;  // the workers last: their threads start once everything else is there
    std::unique_ptr<ChangeFeed> feed_;  // on a shared store only
};

}  // namespace tunvex::relay::cluster
