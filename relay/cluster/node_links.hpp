// This node's links to the other nodes of its cluster: listens on its node
// address for the nodes with lower ids, dials those with higher ids (one
// link per pair, dialed again a second after it is lost), hands what the
// links carry to the session router, and carries the sessions whose sharer
// another node holds: it asks the database which node, and opens the
// session over the link to it.
#pragma once

#include "relay/cluster/device_locator.hpp"
#include "relay/cluster/node_link.hpp"
#include "relay/listener.hpp"
#include "relay/session_router.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>

namespace tunvex::relay::cluster {

struct LinkOptions {
    std::string node_id;
    std::string database;
    // HOST:PORT: where the others reach this node (it listens on PORT).
    std::string address;
    std::string secret;
};

class NodeLinks final : public LinkEvents {
public:
    NodeLinks(boost::asio::io_context& io, std::shared_ptr<ConnectionShared> shared, SessionRouter& router,
              RelayLog& log, LinkOptions options);
    ~NodeLinks() override;

    // Throws boost::system::system_error when the node port cannot be had.
    void start();
    // Ends every link and stops dialing.
    void stop();
    unsigned short port() const { return listener_ ? listener_->port() : 0; }
    std::size_t links_up() const { return up_.size(); }

    // The link to the node that holds `device_id`, for a session the router admitted.
    std::optional<RemoteRoute> route_to(const std::string& device_id);

    void on_link_up(NodeLink& link) override;
    void on_link_text(NodeLink& link, std::string_view text) override;
    void on_link_frame(NodeLink& link, std::span<std::uint8_t> frame, const std::uint8_t* mask_key) override;
    void on_link_down(NodeLink& link, const std::string& reason) override;

private:
    void on_nodes(const std::vector<NodeAddress>& nodes);
    void on_holders(std::vector<std::pair<std::string, std::string>> holders, bool whole);

    boost::asio::io_context& io_;
    std::shared_ptr<ConnectionShared> shared_;
    SessionRouter& router_;
    RelayLog& log_;
    const LinkOptions options_;
    std::shared_ptr<Listener> listener_;
    // Links that are authenticated, by the other node's id.
    std::map<std::string, std::shared_ptr<NodeLink>> up_;
    // Every link not yet down (dialing, authenticating or up).
    std::set<std::shared_ptr<NodeLink>> open_;
    // The devices of the whole cluster and the node that holds each, as the locator last heard.
    std::unordered_map<std::string, std::string> holders_;
    bool stopped_ = false;
    std::unique_ptr<DeviceLocator> locator_;  // last: its thread posts to the members above
};

}  // namespace tunvex::relay::cluster
