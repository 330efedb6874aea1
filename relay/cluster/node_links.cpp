/*
 * Runs this node's side of the cluster links. start() opens the node port, accepts incoming links
 * and starts a DeviceLocator whose callbacks feed on_nodes, which dials peers, and on_holders,
 * which fills the device-to-node map. A link sits in open_ from creation until on_link_down, and
 * in up_ only between on_link_up and on_link_down. Link traffic goes to the SessionRouter, and
 * route_to joins holders_ and up_ to pick a link for a session.
 */
#include "relay/cluster/node_links.hpp"

#include "protocol/session_messages.hpp"
#include "relay/device_connection.hpp"

#include <array>

namespace tunvex::relay::cluster {

namespace {

// What a link carries, by prefix: the router takes each as from the device
// on the link's far side.
struct LinkMessage {
    std::string_view prefix;
    void (SessionRouter::*handle)(RoutePeer&, std::string_view);
};

// Prefixes are tried in order and the router gets the text after the prefix, so "open:abc" reaches
// on_link_open as "abc"; text matching none is dropped in on_link_text.
constexpr std::array<LinkMessage, 6> link_messages{{
    {"open:", &SessionRouter::on_link_open},
    {"flo:", &SessionRouter::on_link_flow},
    {"sclose:", &SessionRouter::on_sclose},
    {"close:", &SessionRouter::on_close},
    {"err:", &SessionRouter::on_err},
    {"crd:", &SessionRouter::on_credit},
}};

// "host:port" or "[v6]:port" → host and port; empty host when malformed.
std::pair<std::string, std::string> split_address(const std::string& address)
{
    // Splits at the last colon so IPv6 hosts keep their own colons: "[::1]:9000" gives "::1" and
    // "9000". No colon, an empty host (":9000") or an empty port ("h:") all give an empty pair.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return {};
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return {host, address.substr(colon + 1)};
}

}  // namespace

NodeLinks::NodeLinks(boost::asio::io_context& io, std::shared_ptr<ConnectionShared> shared, SessionRouter& router,
                     RelayLog& log, LinkOptions options)
    : io_(io), shared_(std::move(shared)), router_(router), log_(log), options_(std::move(options))
{
}

NodeLinks::~NodeLinks() { stop(); }

void NodeLinks::start()
{
    const auto [host, wanted] = split_address(options_.address);
    const int port = std::stoi(wanted);
    boost::system::error_code ec;
    listener_ = Listener::open(io_, port, ec);
    if (ec)
        throw boost::system::system_error(ec, "cannot listen for node links on port " + std::to_string(port));
    // Accepted links go into open_ before accept(), which keeps them owned while they
    // authenticate; once stopped, new sockets are dropped.
    listener_->start([this](TcpSocket socket) {
        if (stopped_)
            return;
        auto link = std::make_shared<NodeLink>(std::move(socket), shared_, *this,
                                               LinkIdentity{options_.node_id, options_.secret});
        open_.insert(link);
        link->accept();
    });
    // Port 0 picks one: the others learn the one it picked.
    const bool bracket = host.find(':') != std::string::npos;
    // An IPv6 host gets its brackets back so split_address on another node can cut it again;
    // listener_->port() is the bound port, which differs from the configured one when that was 0.
    const std::string address = (bracket ? "[" + host + "]" : host) + ":" + std::to_string(listener_->port());
    log_.line("cluster: node links on port " + std::to_string(listener_->port()) + ", reached at " + address);
    locator_ = std::make_unique<DeviceLocator>(
        io_.get_executor(), options_.database, options_.node_id, address, log_,
        DeviceLocator::Callbacks{[this](std::vector<NodeAddress> nodes) { on_nodes(nodes); },
                                 [this](std::vector<std::pair<std::string, std::string>> holders, bool whole) {
                                     on_holders(std::move(holders), whole);
                                 }});
}

void NodeLinks::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    if (listener_)
        listener_->close();
    if (locator_)
        locator_->stop();
    // Iterates a copy because aborting a link leads to on_link_down, which erases it from open_.
    const auto links = open_;
    for (const auto& link : links)
        link->abort("node stopping");
}

void NodeLinks::on_nodes(const std::vector<NodeAddress>& nodes)
{
    if (stopped_)
        return;
    // Example: this node is "b" and the nodes are "a", "b" and "c". "a" and itself are skipped,
    // and "c" is dialed unless a dialing link to it is already in open_.
    for (const auto& node : nodes) {
        // One link per pair: the lower id dials.
        if (node.node_id <= options_.node_id)
            continue;
        bool linked = false;
        for (const auto& link : open_)
            linked = linked || (link->dialing() && link->peer_node() == node.node_id);
        if (linked)
            continue;
        const auto [host, port] = split_address(node.address);
        if (host.empty())
            continue;
        auto link = std::make_shared<NodeLink>(io_.get_executor(), shared_, *this,
                                               LinkIdentity{options_.node_id, options_.secret}, node.node_id);
        open_.insert(link);
        link->dial(host, port);
    }
}

std::optional<RemoteRoute> NodeLinks::route_to(const std::string& device_id)
{
    const auto holder = holders_.find(device_id);
    if (holder == holders_.end())
        return std::nullopt;
    const auto link = up_.find(holder->second);
    if (link == up_.end())
        return std::nullopt;
    // next_session increments the link's counter, so each call yields a fresh id, even for the
    // same device.
    return RemoteRoute{link->second.get(), link->second->next_session()};
}

void NodeLinks::on_holders(std::vector<std::pair<std::string, std::string>> holders, bool whole)
{
    // A whole list replaces the map; a partial one only adds or overwrites entries and never
    // removes them.
    if (whole)
        holders_.clear();
    for (auto& [device, node] : holders)
        holders_[std::move(device)] = std::move(node);
}

void NodeLinks::on_link_up(NodeLink& link)
{
    auto self = link.shared_from_this();
    auto& slot = up_[link.peer_node()];
    // The other node came back before this one noticed its old link died.
    if (slot && slot != self)
        slot->abort("replaced by a new link");
    slot = self;
    log_.line("cluster: link to node " + link.peer_node() + " up");
}

void NodeLinks::on_link_text(NodeLink& link, std::string_view text)
{
    for (const auto& message : link_messages)
        if (text.starts_with(message.prefix)) {
            (router_.*message.handle)(link, text.substr(message.prefix.size()));
            return;
        }
}

void NodeLinks::on_link_frame(NodeLink& link, std::span<std::uint8_t> frame, const std::uint8_t* mask_key)
{
    router_.on_frame(link, frame, mask_key);
}

void NodeLinks::on_link_down(NodeLink& link, const std::string& reason)
{
    // self keeps the link alive through the erase from open_ below, which may drop its last other
    // owner.
    auto self = link.shared_from_this();
    router_.tear_down(link);
    auto it = up_.find(link.peer_node());
    // Only the link holding the up_ slot frees it, so a replaced link going down leaves its
    // successor in place.
    if (it != up_.end() && it->second == self) {
        up_.erase(it);
        log_.line("cluster: link to node " + link.peer_node() + " lost: " + reason);
    } else if (!link.dialing() || reason.find("authentication") != std::string::npos) {
        // A link that is not in the slot is logged if it was accepted, or if it was dialed and
        // authentication failed; failed dials to an unreachable node stay quiet.
        log_.line("cluster: node link refused or failed: " + reason);
    }
    open_.erase(self);
}

}  // namespace tunvex::relay::cluster
