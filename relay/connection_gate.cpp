/*
 * Admits new connections by a token bucket per source. check maps the address to its source key
 * and creates a full bucket for an unseen key, pruning first once the table reaches its threshold.
 * It then refills the bucket by the time elapsed and admits while a whole token is left.
 */
#include "relay/connection_gate.hpp"

#include <algorithm>

namespace tunvex::relay {

std::string ConnectionGate::source_of(const boost::asio::ip::address& address)
{
    if (address.is_v4())
        return address.to_string();
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Zeroing the low 64 bits keeps the /64: 2001:db8:1:2:aa::1 becomes 2001:db8:1:2::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// The clamps keep the rate positive and let a new bucket admit at least once.
ConnectionGate::ConnectionGate(double rate, int burst) : rate_(std::max(rate, 0.001)), burst_(std::max(burst, 1)) {}

void ConnectionGate::refill(Bucket& bucket, clock::time_point now) const
{
    const double elapsed = std::chrono::duration<double>(now - bucket.at).count();
    // With rate 2, burst 5 and 0.5 tokens, one second later the bucket holds 2.5; a clock going
    // back adds nothing.
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(elapsed, 0.0) * rate_);
    bucket.at = now;
}

void ConnectionGate::prune(clock::time_point now)
{
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        refill(it->second, now);
        // A full bucket is the same as a new one, so dropping it changes no verdict.
        it = it->second.tokens >= burst_ ? buckets_.erase(it) : std::next(it);
    }
    // With 3000 buckets left, the next prune waits until 6000.
    prune_at_ = std::max(min_prune_at, 2 * buckets_.size());
}

ConnectionGate::Verdict ConnectionGate::check(const boost::asio::ip::address& address, clock::time_point now)
{
    const std::string source = source_of(address);
    auto it = buckets_.find(source);
    if (it == buckets_.end()) {
        if (buckets_.size() >= prune_at_)
            prune(now);
        it = buckets_.emplace(source, Bucket{burst_, now, false}).first;
    }
    Bucket& bucket = it->second;
    refill(bucket, now);
    if (bucket.tokens >= 1.0) {
        bucket.tokens -= 1.0;
        bucket.refusing = false;
        return Verdict::admit;
    }
    const bool first = !bucket.refusing;
    bucket.refusing = true;
    return first ? Verdict::refuse_first : Verdict::refuse;
}

}  // namespace tunvex::relay
