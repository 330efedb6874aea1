// What this node knows of the whole cluster, as of its last lease renewal:
// which nodes are alive and how many devices each holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tunvex::relay::cluster {

// A device that logged in on another node (a presence notification).
struct DeviceClaim {
    std::string device_id;
    std::string node_id;
};

// Which devices other nodes hold, as the presence table says.
struct PresenceUpdate {
    // Set: `holders` is all there is (read after connecting); else changes.
    bool whole = false;
    // Nodes whose devices were read again: `holders` lists all of theirs.
    std::vector<std::string> nodes_reread;
    std::vector<DeviceClaim> holders;   // the node holds the device
    std::vector<DeviceClaim> released;  // the node let the device go
};

struct NodeCount {
    std::string node_id;
    std::uint64_t devices = 0;
};

struct ClusterView {
    std::string node_id;
    // The presence database answered at the last try.
    bool database_up = false;
    std::vector<NodeCount> nodes;  // live nodes, by node id

    std::uint64_t devices() const;
};

// What "qry:status" adds after its fourteen values on a cluster node:
// " NODE_ID LIVE_NODES CLUSTER_DEVICES DATABASE_UP". Readers of the
// fourteen values stop before it.
std::string status_suffix(const ClusterView& view);

}  // namespace tunvex::relay::cluster
