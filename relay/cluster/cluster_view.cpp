/*
 * Sums the per-node device counts and formats the four values that a cluster node appends to the
 * status reply, with the database state written as 1 or 0.
 */
#include "relay/cluster/cluster_view.hpp"

namespace tunvex::relay::cluster {

std::uint64_t ClusterView::devices() const
{
    std::uint64_t sum = 0;
    for (const auto& n : nodes)
        sum += n.devices;
    return sum;
}

std::string status_suffix(const ClusterView& view)
{
    return " " + view.node_id + " " + std::to_string(view.nodes.size()) + " " + std::to_string(view.devices()) + " " +
           (view.database_up ? "1" : "0");
}

}  // namespace tunvex::relay::cluster
