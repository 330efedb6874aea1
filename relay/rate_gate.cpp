/*
 * A token bucket: consume charges bytes already moved, so tokens_ can go below zero, and wait
 * reports how long refill needs to bring it back to zero. refill credits elapsed time times the
 * rate, capped at burst_. A default last_ means "not started", and the first refill fills the
 * bucket.
 */
#include "relay/rate_gate.hpp"

#include <algorithm>

namespace tunvex::relay {

void RateGate::set_rate(double bytes_per_second)
{
    rate_ = std::max(0.0, bytes_per_second);
    // A tenth of a second of traffic, at least one read's worth, may pass at once.
    burst_ = std::max(rate_ / 10.0, 64.0 * 1024.0);
    tokens_ = std::min(tokens_, burst_);
    // Clearing last_ makes the next refill start from a full burst instead of crediting the gap at
    // the new rate.
    last_ = {};
}

void RateGate::refill(clock::time_point now)
{
    if (last_ == clock::time_point{}) {
        last_ = now;
        tokens_ = burst_;
        return;
    }
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    tokens_ = std::min(burst_, tokens_ + seconds * rate_);
}

void RateGate::consume(std::size_t bytes, clock::time_point now)
{
    if (!limited())
        return;
    refill(now);
    tokens_ -= static_cast<double>(bytes);
}

RateGate::clock::duration RateGate::wait(clock::time_point now)
{
    if (!limited())
        return clock::duration::zero();
    refill(now);
    if (tokens_ >= 0)
        return clock::duration::zero();
    // For example, tokens_ at -32768 with a rate of 65536 bytes/s gives a wait of 0.5 s.
    return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(-tokens_ / rate_));
}

}  // namespace tunvex::relay
