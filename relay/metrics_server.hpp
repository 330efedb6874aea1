// The relay's metrics endpoint: plain HTTP on its own thread and io_context,
// answering GET /metrics in Prometheus text format. It never touches the
// relay's state itself: `scrape` asks the relay's thread for a snapshot, so
// the data path keeps plain counters and pays nothing while nobody scrapes.
#pragma once

#include "relay/relay_metrics.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tunvex::relay {

class RelayServer;

class MetricsServer {
public:
    // Called on the metrics thread for every scrape; nullopt answers 503.
    using Scrape = std::function<std::optional<std::string>()>;

    // Listens at once; throws boost::system::system_error when it cannot.
    MetricsServer(const boost::asio::ip::address& address, unsigned short port, Scrape scrape);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    unsigned short port() const { return port_; }

private:
    void do_accept();

    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer accept_retry_{io_};
    Scrape scrape_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// A snapshot of `relay` taken on its thread (run by `relay_io`), with the
// store's write latencies; nullopt when the relay's thread does not answer
// within `timeout` (it is stopping).
std::optional<MetricsSnapshot> take_snapshot(RelayServer& relay, boost::asio::io_context& relay_io,
                                             const StoreLatency& store_latency, std::chrono::milliseconds timeout);

}  // namespace tunvex::relay
