// New connections per source address: a token bucket each, so that one
// address cannot flood the relay with handshakes, while a household behind
// one address (a few devices reconnecting) never meets the limit. IPv6
// addresses count by their /64, the block one subscriber gets. Buckets that
// have refilled are dropped once the table grows, so memory stays bounded.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace tunvex::relay {

class ConnectionGate {
public:
    using clock = std::chrono::steady_clock;

    // `rate` connections a second, up to `burst` at once.
    ConnectionGate(double rate, int burst);

    enum class Verdict { admit, refuse, refuse_first };
    // refuse_first: the first refusal since the address was last admitted
    // (worth a log line; the rest of a flood is not).
    Verdict check(const boost::asio::ip::address& address, clock::time_point now);

    std::size_t tracked() const { return buckets_.size(); }

    // What one bucket counts: the IPv4 address (also when it came mapped
    // into IPv6), or the IPv6 address's /64.
    static std::string source_of(const boost::asio::ip::address& address);

private:
    struct Bucket {
        double tokens = 0;
        clock::time_point at;
        bool refusing = false;
    };
    void refill(Bucket& bucket, clock::time_point now) const;
    void prune(clock::time_point now);

    static constexpr std::size_t min_prune_at = 4096;
    double rate_;
    double burst_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::size_t prune_at_ = min_prune_at;
};

}  // namespace tunvex::relay
