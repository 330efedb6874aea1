// One node-to-node link of a cluster: a WebSocket between two nodes (the
// node with the lower id dials), authenticated both ways with the cluster
// secret (relay/cluster/link_messages.hpp), that carries every session
// whose two devices sit on these two nodes. To the session router it is a
// route peer like a device: it takes the session messages and data frames
// of the far device under the link's session ids, writes data frames
// straight into its output with the id rewritten in place, and holds back
// the devices that feed it while its output is above the high watermark.
#pragma once

#include "net/buffered_stream.hpp"
#include "net/output_queue.hpp"
#include "relay/connection_shared.hpp"
#include "relay/route_peer.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tunvex::relay::cluster {

class NodeLink;

class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    // Authenticated both ways: sessions may use it.
    virtual void on_link_up(NodeLink& link) = 0;
    virtual void on_link_text(NodeLink& link, std::string_view text) = 0;
    virtual void on_link_frame(NodeLink& link, std::span<std::uint8_t> frame, const std::uint8_t* mask_key) = 0;
    // The link ended (or never came up); called once.
    virtual void on_link_down(NodeLink& link, const std::string& reason) = 0;
};

struct LinkIdentity {
    std::string node_id;
    std::string secret;  // never logged, never sent
};

class NodeLink : public std::enable_shared_from_this<NodeLink>, public RoutePeer {
public:
    // A link this node accepted on its node port.
    NodeLink(TcpSocket socket, std::shared_ptr<ConnectionShared> shared, LinkEvents& events, LinkIdentity identity);
    // A link this node dials to `peer_node`.
    NodeLink(boost::asio::io_context::executor_type executor, std::shared_ptr<ConnectionShared> shared,
             LinkEvents& events, LinkIdentity identity, std::string peer_node);
    ~NodeLink() override;

    void accept();
    void dial(const std::string& host, const std::string& port);
    // Cuts the link off; its sessions end through on_link_down.
    void abort(const std::string& reason);

    bool dialing() const { return dialing_; }
    bool up() const { return up_; }
    // The other node's id: known from the start when dialing, after the authentication when accepting.
    const std::string& peer_node() const { return peer_node_; }
    // A new link session id, unique on this link for its whole life.
    std::uint64_t next_session() { return ++last_session_; }

    RouteTable& routes() override { return routes_; }
    void send_text(std::string_view text) override;
    void send_urgent_text(std::string_view text) override;
    void send_frame(std::span<std::uint8_t> frame, const std::uint8_t* mask_key, std::uint64_t session) override;
    bool congested() const override { return unsent() > shared_->limits.high_watermark; }
    void hold_feeder(RoutePeer& feeder) override;
    std::weak_ptr<RoutePeer> weak_peer() override { return weak_from_this(); }
    std::string describe() const override { return "node link " + peer_node_; }

private:
    void start_stream();
    void on_connect(boost::system::error_code ec);
    void on_opened(boost::system::error_code ec);
    void on_timer(boost::system::error_code ec);
    void do_read();
    void on_read(boost::system::error_code ec, std::size_t bytes);
    void read_buffered_frames();
    void on_text(std::string_view text);
    // The authentication's messages; false ends the link.
    bool on_greeting(std::string_view text);
    void reading_released() override { do_read(); }
    std::size_t unsent() const { return queue_.bytes() + ws_.next_layer().unsent(); }
    void send(MessagePtr message);
    void do_write();
    void on_layer_write(boost::system::error_code ec);
    void next_mask(std::uint8_t key[4]);
    void finish(const std::string& reason);

    std::shared_ptr<ConnectionShared> shared_;
    LinkEvents& events_;
    const LinkIdentity identity_;
    const bool dialing_;
    boost::beast::websocket::stream<BufferedStream, false> ws_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer timer_;
    std::string peer_node_;
    std::string my_nonce_;
    std::string peer_nonce_;
    RouteTable routes_;
    std::uint64_t last_session_ = 0;
    boost::beast::flat_buffer read_buffer_;
    OutputQueue<MessagePtr> queue_;
    std::uint64_t mask_state_;
    bool opened_ = false;
    bool up_ = false;
    bool reading_ = false;
    bool layer_writing_ = false;
    bool finished_ = false;
};

}  // namespace tunvex::relay::cluster
