/*
 * Connects a cluster node to the relay's thread. The presence worker's and the change feed's
 * callbacks run on their own threads, so each one is posted again through the relay's executor and
 * dropped if the node is gone by then. The change feed is created only when a shared store is set,
 * and only after the presence worker's first try has finished.
 */
#include "relay/cluster/cluster_node.hpp"

#include "relay/store_factory.hpp"

#include <boost/asio/post.hpp>

namespace tunvex::relay::cluster {

template <class F>
void ClusterNode::on_relay_thread(F f)
{
    // The weak_ptr to alive_ expires when the node is destroyed, so work still queued on the
    // executor after that is skipped and does not touch freed members.
    boost::asio::post(executor_, [alive = std::weak_ptr(alive_), f = std::move(f)]() mutable {
        if (!alive.expired())
            f();
    });
}

ClusterNode::ClusterNode(boost::asio::io_context::executor_type executor, ClusterOptions options, RelayLog& log,
                         std::function<void(const DeviceClaim&)> moved, RelayState state)
    : executor_(executor),
      view_{options.node_id, false, {}},
      remote_(std::move(state)),
      worker_(options, log,
              {[this, moved](std::vector<DeviceClaim> taken) {
                   on_relay_thread([moved, taken = std::move(taken)] {
                       for (const auto& claim : taken)
                           moved(claim);
                   });
               },
               [this](ClusterView view) {
                   on_relay_thread([this, view = std::move(view)]() mutable { view_ = std::move(view); });
               },
               [this](PresenceUpdate update) {
                   on_relay_thread([this, update = std::move(update)] { remote_.apply(update); });
               }})
{
    worker_.wait_first_try();
    if (options.store.empty()) {
        log.line("cluster: each node has a store of its own: map lists, added devices and organizations follow "
                 "this node's devices only (nodes on one --store postgresql://... follow each other's)");
        return;
    }
    feed_ = std::make_unique<ChangeFeed>(
        options.store, [uri = options.store] { return open_store(uri, {}); }, log, [this](ChangedRows rows) {
            on_relay_thread([this, rows = std::move(rows)]() mutable { remote_.apply(std::move(rows)); });
        });
}

void ClusterNode::stop()
{
    // The presence worker is stopped before the feed, and each stop waits for its own thread.
    worker_.stop();
    if (feed_)
        feed_->stop();
}

}  // namespace tunvex::relay::cluster
