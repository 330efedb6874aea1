#include "relay/cluster/cluster_node.hpp"

#include <boost/asio/post.hpp>

namespace tunvex::relay::cluster {

ClusterNode::ClusterNode(boost::asio::io_context::executor_type executor, ClusterOptions options, RelayLog& log,
                         std::function<void(const DeviceClaim&)> moved)
    : view_{options.node_id, false, {}},
      worker_(options, log,
              {[executor, moved, alive = std::weak_ptr(alive_)](std::vector<DeviceClaim> taken) {
                   boost::asio::post(executor, [moved, alive, taken = std::move(taken)] {
                       if (!alive.expired())
                           for (const auto& claim : taken)
                               moved(claim);
                   });
               },
               [this, executor, alive = std::weak_ptr(alive_)](ClusterView view) {
                   boost::asio::post(executor, [this, alive, view = std::move(view)]() mutable {
                       if (!alive.expired())
                           view_ = std::move(view);
                   });
               }})
{
}

}  // namespace tunvex::relay::cluster
